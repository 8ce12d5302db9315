// The music player: its command queue, track order, fades and the BASS
// fallback, over sound-object tracks on the offline mixer.
#include "SoundTestSupport.h"

#include <Engine/MusicPlayer.h>
#include <Engine/MusicStreams.h>
#include <Engine/Playlist.h>
#include <Engine/SoundObject.h>
#include <Engine/Storage.h>

#include <dlfcn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

TEST(PlayerCommands, UrgentEntryDropsWhatIsQueuedBeforeIt)
{
    PlayerCommandQueue q;
    q.Push(4);
    q.Push(1);
    EXPECT_FALSE(q.IsUrgent());
    q.Push(11, 1);
    EXPECT_TRUE(q.IsUrgent());
    EXPECT_EQ(q.GetSize(), 1u);
    q.Push(4);
    q.Push(2);
    EXPECT_EQ(q.PopFront(), 11);
    EXPECT_FALSE(q.IsUrgent());
    EXPECT_EQ(q.PopFront(), 4);
    EXPECT_EQ(q.PopFront(), 2);
    EXPECT_FALSE(q.IsNotEmpty());
    EXPECT_EQ(q.PopFront(), 0);
}

TEST(MusicPlayerWithoutTracks, NothingHappensAndBassIsMissing)
{
    SoundLogCapture log;
    ManualTimer clock;
    CMusicPlayer player(&clock);
    EXPECT_TRUE(log.Contains("Loading bass library FAILED!\n"));
    EXPECT_FALSE(player.IsBassUsable());
    player.PlayCurrentTrack(false, false);
    player.Update();
    EXPECT_EQ(player.GetCurrentCommand(), 0);
    EXPECT_EQ(player.GetCurrentTrackIndex(), -1);
    EXPECT_EQ(player.GetFirstTrack(), nullptr);
}

class Player : public OfflineSound {
protected:
    // Tracks of WAVE sounds (kind 0), each `seconds` long.
    void AddTracks(CMusicPlayer& player, int count, double seconds)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(player.AddTrack(WriteWave("track" + std::to_string(i) + ".wav", seconds, 44100), 0, 0, 0, 100));
    }
    // One frame of the show: the mixer plays 1/50 s, the clock moves on.
    void Frame(CMusicPlayer& player)
    {
        Render(882);
        clock.Advance(0.02);
        player.Update();
    }
    // A file track opens on a thread of its own: the test waits for it.
    static void WaitWhileOpening(CMusicTrack* track)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (track->IsOpening() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(track->IsOpening());
    }
    // Frames, a few milliseconds apart, until `done` holds (at most 30 s).
    template <class Done> void FramesUntil(CMusicPlayer& player, Done done)
    {
#if defined(__SANITIZE_ADDRESS__)
        // The instrumented build gives a music file's opening steps five times as long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
#else
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
#endif
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            Frame(player);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The loudest of up to 200 frames a few milliseconds apart, stopping
    // once one passes 0.1: whether the playing track reaches the mix.
    double LoudestWhilePlaying(CMusicPlayer& player)
    {
        double loudest = 0.0;
        for (int i = 0; i < 200 && loudest < 0.1; ++i) {
            const std::vector<float> mix = Render(882);
            loudest = std::max(loudest, audio_test::Rms(mix, 0, 0, 882));
            clock.Advance(0.02);
            player.Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return loudest;
    }
    ManualTimer clock;
};

TEST_F(Player, OneShotTracksPlayInOrderRoundAndRound)
{
    CMusicPlayer player(&clock);
    AddTracks(player, 3, 0.1);
    player.SetVolume(80);
    player.PlayCurrentTrack(false, false);
    std::vector<int> order;
    for (int frame = 0; frame < 100 && order.size() < 5; ++frame) {
        int playing = player.GetPlayingTrackIndex();
        if (playing != -1 && (order.empty() || order.back() != playing)) {
            order.push_back(playing);
            // Started at the minimum volume and set to the player volume right after.
            EXPECT_EQ(player.GetTrack(playing)->GetVolume(), 80u);
        }
        Frame(player);
    }
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 0, 1 }));
}

TEST_F(Player, StopActsOnlyOnOneShotTracks)
{
    CMusicPlayer player(&clock);
    AddTracks(player, 2, 1.0);
    player.PlayCurrentTrack(true, false);
    Frame(player);
    EXPECT_EQ(player.GetCurrentCommand(), 11);
    player.Stop(false); // a looped track: nothing
    Frame(player);
    EXPECT_TRUE(player.GetTrack(0)->IsPlaying());

    player.PlayCurrentTrack(false, false);
    Frame(player);
    EXPECT_EQ(player.GetCurrentCommand(), 9);
    player.Stop(false);
    Frame(player);
    EXPECT_EQ(player.GetPlayingTrackIndex(), -1);
    EXPECT_FALSE(player.GetTrack(0)->IsPlaying());
}

TEST_F(Player, FadeInOnTheFrameClock)
{
    CMusicPlayer player(&clock);
    AddTracks(player, 1, 10.0);
    player.SetVolume(80);
    player.PlayCurrentTrack(true, true);
    EXPECT_EQ(player.GetCurrentCommand(), 7);
    struct Step {
        double at;
        unsigned volume;
    } steps[] = { { 0.25, 20 }, { 0.5, 40 }, { 0.9, 72 } };
    double now = 0.0;
    for (const Step& s : steps) {
        clock.Advance(s.at - now);
        now = s.at;
        player.Update();
        EXPECT_EQ(player.GetTrack(0)->GetVolume(), s.volume) << s.at;
    }
    clock.Advance(0.2);
    player.Update(); // the fade ends ...
    player.Update(); // ... and the player volume is set exactly
    EXPECT_EQ(player.GetTrack(0)->GetVolume(), 80u);
    EXPECT_EQ(player.GetCurrentCommand(), 10);
}

TEST_F(Player, TrackThatEndsDuringItsFadeStillAdvances)
{
    // Sound-object tracks report position 0, so the wait for the fade point
    // lasts until the track ends; the fade-out then finds nothing playing.
    CMusicPlayer player(&clock);
    AddTracks(player, 2, 0.1);
    player.PlayCurrentTrack(false, true);
    std::vector<int> order;
    for (int frame = 0; frame < 200 && order.size() < 3; ++frame) {
        int playing = player.GetPlayingTrackIndex();
        if (playing != -1 && (order.empty() || order.back() != playing))
            order.push_back(playing);
        Frame(player);
    }
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 0 }));
}

TEST_F(Player, NextTrackAndMute)
{
    CMusicPlayer player(&clock);
    AddTracks(player, 3, 1.0);
    player.PlayCurrentTrack(false, false);
    Frame(player);
    EXPECT_EQ(player.GetPlayingTrackIndex(), 0);
    player.NextTrack(false, false);
    Frame(player);
    Frame(player);
    EXPECT_EQ(player.GetPlayingTrackIndex(), 1);
    EXPECT_FALSE(player.GetTrack(0)->IsPlaying());
    player.ToggleMute();
    EXPECT_TRUE(player.GetTrack(1)->GetSoundObject()->IsMuted());
    player.ToggleMute();
    EXPECT_FALSE(player.GetTrack(1)->GetSoundObject()->IsMuted());
}

TEST_F(Player, ListEntriesChooseThePlayerByTheirEnding)
{
    auto noise = audio_test::Noise(0.3, 0.3, 44100, 2, 11);
    ASSERT_TRUE(audio_test::WriteOgg(folder + "/a.ogg", noise, 44100, 2));
    ASSERT_TRUE(audio_test::WriteOgg(folder + "/B.OGG", noise, 44100, 2));
    ASSERT_TRUE(audio_test::WriteEncoded(folder + "/c.flac", "flac", noise, 44100, 2));
    audio_test::WriteFile(folder + "/damaged.mp3", std::string(4000, '\x33'));
    audio_test::WriteFile(folder + "/list.m3u",
        "a.ogg\nB.OGG\nmissing.mp3\ndamaged.mp3\nc.flac\n"); // relative to the working folder
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof previous));
    ASSERT_EQ(chdir(folder.c_str()), 0);
    CMusicPlayer player(&clock);
    SoundLogCapture log;
    EXPECT_TRUE(player.AddTracksFromList("list.m3u", 0, 100));
    ASSERT_EQ(chdir(previous), 0);
    ASSERT_EQ(player.GetTrackCount(), 3);
    EXPECT_EQ(player.GetTrack(0)->GetKind(), 1);
    EXPECT_EQ(player.GetTrack(1)->GetKind(), 2); // upper-case OGG: DirectShow
    EXPECT_EQ(player.GetTrack(2)->GetKind(), 2);
    EXPECT_TRUE(log.Contains("m_pGraphBuilder->RenderFile FAILED: ")) << log.Text();
    EXPECT_FALSE(player.AddTracksFromList(folder + "/missing.m3u", 0, 100));
}

// A long play list costs little more than its names: each track is checked
// when the list loads, but none holds its file or a thread until it plays,
// and a track that stops gives both back.
TEST_F(Player, ListTracksHoldFilesAndThreadsOnlyWhilePlaying)
{
    const std::string wave = WriteWave("song.wav", 1.0, 44100);
    ASSERT_TRUE(audio_test::WriteOgg(folder + "/song.ogg", audio_test::Noise(0.3, 1.0, 44100, 2, 3), 44100, 2));
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "song.wav\nsong.ogg\n";
    audio_test::WriteFile(folder + "/list.m3u", text);
    const int threads = CountProcEntries("/proc/self/task");
    const int files = CountProcEntries("/proc/self/fd");
    CMusicPlayer player(&clock);
    ASSERT_TRUE(player.AddTracksFromList(folder + "/list.m3u", 0, 100));
    ASSERT_EQ(player.GetTrackCount(), 300);
    EXPECT_EQ(CountProcEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountProcEntries("/proc/self/fd"), files);

    player.PlayCurrentTrack(false, false);
    WaitWhileOpening(player.GetTrack(0));
    ASSERT_TRUE(player.GetTrack(0)->IsPlaying());
    EXPECT_GT(CountProcEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountProcEntries("/proc/self/fd"), files + 1);
    player.NextTrack(false, false);
    ASSERT_EQ(player.GetPlayingTrackIndex(), 1);
    WaitWhileOpening(player.GetTrack(1));
    ASSERT_TRUE(player.GetTrack(1)->IsPlaying());
    EXPECT_NEAR(player.GetTrack(1)->GetLength(), 1.0f, 0.01f);
    EXPECT_GT(CountProcEntries("/proc/self/task"), threads);
    // An OGG track reads its file whole when it starts: it holds none open.
    EXPECT_EQ(CountProcEntries("/proc/self/fd"), files);
    player.StopImmediately();
    EXPECT_FALSE(player.GetTrack(1)->IsPlaying());
    // The track's threads were joined; each leaves the list once reaped.
    EXPECT_EQ(CountProcEntriesOnceAt("/proc/self/task", threads), threads);
    EXPECT_EQ(CountProcEntries("/proc/self/fd"), files);
}

// A file track makes its player when it plays: the player takes the
// track's level and the mute that was set while the track was idle, and
// goes when the track stops.
TEST_F(Player, FileTrackPlayerTakesTheLevelAndMuteOfTheIdleTrack)
{
    const std::string path = folder + "/song.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Noise(0.3, 1.0, 44100, 2, 3), 44100, 2));
    CMusicPlayer player(&clock);
    ASSERT_TRUE(player.AddTrack(path, 0, 1, 0, 100));
    CMusicTrack* track = player.GetFirstTrack();
    EXPECT_EQ(track->GetOggStream(), nullptr);
    player.ToggleMute();
    player.PlayCurrentTrack(false, false);
    WaitWhileOpening(track);
    ASSERT_NE(track->GetOggStream(), nullptr);
    EXPECT_TRUE(track->IsPlaying());
    EXPECT_EQ(track->GetOggStream()->GetVolume(), 0u);
    player.ToggleMute();
    EXPECT_NEAR(double(track->GetOggStream()->GetVolume()), 100.0, 1.0);
    player.StopImmediately();
    EXPECT_EQ(track->GetOggStream(), nullptr);

    // A mute and a level set while the track opens reach its player.
    player.PlayCurrentTrack(false, false);
    player.ToggleMute();
    WaitWhileOpening(track);
    ASSERT_NE(track->GetOggStream(), nullptr);
    EXPECT_EQ(track->GetOggStream()->GetVolume(), 0u);
    player.ToggleMute();
    EXPECT_NEAR(double(track->GetOggStream()->GetVolume()), 100.0, 1.0);
    player.StopImmediately();
}

// The mute key may come while the list still loads: a track added after a
// mute plays muted, as the tracks before it, whatever plays it, and the next
// press brings it back at its level.
TEST_F(Player, TrackAddedAfterAMutePlaysMuted)
{
    const std::string ogg = folder + "/song.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(ogg, audio_test::Noise(0.3, 1.0, 44100, 2, 3), 44100, 2));
    const std::string wave = WriteWave("song.wav", 1.0, 44100);
    struct Case {
        int kind;
        const std::string& file;
    } cases[] = { { 0, wave }, { 1, ogg }, { 2, wave } };
    for (const Case& c : cases) {
        CMusicPlayer player(&clock);
        player.ToggleMute();
        ASSERT_TRUE(player.AddTrack(c.file, 0, c.kind, 0, 100)) << c.kind;
        CMusicTrack* track = player.GetFirstTrack();
        player.SetVolume(100);
        player.PlayCurrentTrack(false, false);
        WaitWhileOpening(track);
        ASSERT_TRUE(track->IsPlaying()) << c.kind;
        auto level = [&]() -> unsigned {
            if (SoundObject* sound = track->GetSoundObject())
                return sound->IsMuted() ? 0u : sound->GetVolume();
            if (DirectShowObject* show = track->GetDirectShowObject())
                return show->GetVolume();
            return track->GetOggStream() ? track->GetOggStream()->GetVolume() : 999u;
        };
        EXPECT_EQ(level(), 0u) << c.kind;
        player.ToggleMute();
        EXPECT_NEAR(double(level()), 100.0, 1.0) << c.kind;
        player.StopImmediately();
    }
}

// A listed file that went away after the list loaded is passed over when
// its turn comes, with a line naming it; the next track plays.
TEST_F(Player, FileGoneSinceTheListLoadedIsPassedOver)
{
    const std::string gone = WriteWave("gone.wav", 0.5, 44100);
    const std::string next = WriteWave("next.wav", 0.5, 44100);
    CMusicPlayer player(&clock);
    ASSERT_TRUE(player.AddTrack(gone, 0, 2, 0, 100));
    ASSERT_TRUE(player.AddTrack(next, 0, 2, 0, 100));
    ASSERT_EQ(unlink(gone.c_str()), 0);
    SoundLogCapture log;
    player.PlayCurrentTrack(false, false);
    FramesUntil(player, [&] { return player.GetPlayingTrackIndex() == 1 && !player.GetTrack(1)->IsOpening(); });
    EXPECT_EQ(player.GetPlayingTrackIndex(), 1);
    EXPECT_TRUE(player.GetTrack(1)->IsPlaying());
    EXPECT_TRUE(log.Contains("m_pGraphBuilder->RenderFile FAILED: 80070002 in " + gone + "\n")) << log.Text();
    player.StopImmediately();
}

// Tracks open on a thread of their own: a frame only looks whether the
// opening is done. Four files that checked well when the list loaded and
// were then replaced by files each failing their opening after its full
// step (2 s) held one Update 8.2 s before the list came to the track that
// plays; no Update now takes a second, and the list still reaches it.
TEST_F(Player, TracksFailingSlowlyToOpenDoNotHoldTheFrame)
{
    const std::string song = WriteWave("song.wav", 2.0, 44100);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "slow" + std::to_string(i) + ".m4a";
        ASSERT_TRUE(audio_test::WriteEncoded(
            folder + "/" + name, "ipod", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2, "alac"));
        text += name + "\n";
    }
    audio_test::WriteFile(folder + "/list.m3u", text + "song.wav\n");
    CMusicPlayer player(&clock);
    ASSERT_TRUE(player.AddTracksFromList(folder + "/list.m3u", 0, 100));
    ASSERT_EQ(player.GetTrackCount(), 5);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(audio_test::WriteSlowFailingAlac(folder + "/slow" + std::to_string(i) + ".m4a"));

    SoundLogCapture log;
    using Clock = std::chrono::steady_clock;
    Clock::duration longest {};
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    auto timed = [&](auto&& call) {
        const auto start = Clock::now();
        call();
        longest = std::max(longest, Clock::now() - start);
    };
    timed([&] { player.PlayCurrentTrack(false, false); });
    while (!(player.GetPlayingTrackIndex() == 4 && player.GetTrack(4)->IsPlaying()) && Clock::now() < deadline) {
        timed([&] { Frame(player); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(player.GetPlayingTrackIndex(), 4) << log.Text();
    EXPECT_LT(longest, std::chrono::seconds(1)) << std::chrono::duration<double>(longest).count() << " s";
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(log.Contains("FAILED: 8004022e in " + folder + "/slow" + std::to_string(i) + ".m4a")) << log.Text();
    player.StopImmediately();
}

// Loading a list checks its files on the show's thread until the checks
// have taken 4 s in all; the tracks after are checked when they play. Six
// files each failing their check after its full step (2 s) held the loading
// 12.2 s; now two are checked, and the list still comes to the track that
// plays.
TEST_F(Player, ListOfFilesFailingSlowlyIsCheckedWithinABound)
{
    const std::string song = WriteWave("song.wav", 2.0, 44100);
    std::string text;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "slow" + std::to_string(i) + ".m4a";
        ASSERT_TRUE(audio_test::WriteSlowFailingAlac(folder + "/" + name));
        text += name + "\n";
    }
    audio_test::WriteFile(folder + "/list.m3u", text + "song.wav\n");
    CMusicPlayer player(&clock);
    SoundLogCapture log;
    ASSERT_TRUE(player.AddTracksFromList(folder + "/list.m3u", 0, 100));
    const std::string loaded = log.Text();
    size_t checked = 0;
    for (size_t at = loaded.find("RenderFile FAILED"); at != std::string::npos;
         at = loaded.find("RenderFile FAILED", at + 1))
        ++checked;
    EXPECT_LE(checked, 3u) << loaded;
    EXPECT_TRUE(log.Contains("are checked when they play")) << loaded;
    const int count = player.GetTrackCount();
    ASSERT_GE(count, 1);
    player.PlayCurrentTrack(false, false);
    FramesUntil(player, [&] {
        return player.GetPlayingTrackIndex() == count - 1 && player.GetTrack(count - 1)->IsPlaying()
            && !player.GetTrack(count - 1)->IsOpening();
    });
    EXPECT_EQ(player.GetPlayingTrackIndex(), count - 1) << log.Text();
    EXPECT_TRUE(log.Contains("FAILED: 8004022e in " + folder + "/slow5.m4a")) << log.Text();
    player.StopImmediately();
}

// Loading a list checks its files; each that does not play wrote its lines
// (about 350 bytes), so a list of twelve thousand existing files that are
// no music filled the program log's cap at the start and every later line of
// the run was lost. The first of them are named in full; the rest are
// counted in one line when the list starts playing.
TEST_F(Player, ListOfFilesThatDoNotPlayIsLoggedWithinABound)
{
    constexpr int kBad = 1500;
    const std::string song = WriteWave("song.wav", 0.3, 44100);
    std::string text;
    for (int i = 0; i < kBad; ++i) {
        const std::string name = "bad" + std::to_string(i) + (i % 2 ? ".mp3" : ".ogg");
        audio_test::WriteFile(folder + "/" + name, std::string(64, char('a' + i % 26)));
        text += name + "\n";
    }
    audio_test::WriteFile(folder + "/list.m3u", text + "song.wav\n");
    CMusicPlayer player(&clock);
    SoundLogCapture log;
    ASSERT_TRUE(player.AddTracksFromList(folder + "/list.m3u", 0, 100));
    player.PlayCurrentTrack(false, false);
    const std::string logged = log.Text();
    const size_t lines = size_t(std::count(logged.begin(), logged.end(), '\n'));
    EXPECT_LT(lines, 3u * CMusicPlayer::kMaxTracksRefusedByName + 10) << lines;
    EXPECT_TRUE(log.Contains(folder + "/bad0.ogg")) << logged.substr(0, 2000);
    EXPECT_TRUE(log.Contains(folder + "/bad1.mp3")) << logged.substr(0, 2000);
    // The checks may stop at their time bound before the end of the list on
    // a loaded machine: the tracks after are kept, to be checked when they
    // play.
    const int kept = player.GetTrackCount();
    const int refused = kBad + 1 - kept;
    ASSERT_GT(refused, int(CMusicPlayer::kMaxTracksRefusedByName)) << "the checks stopped early";
    const int unnamed = CMusicPlayer::kMaxTracksRefusedByName + 10;
    EXPECT_FALSE(log.Contains("/bad" + std::to_string(unnamed) + (unnamed % 2 ? ".mp3" : ".ogg")))
        << logged.substr(logged.size() - 2000);
    EXPECT_TRUE(log.Contains(std::to_string(refused - CMusicPlayer::kMaxTracksRefusedByName)
        + " more tracks did not play when they were checked"))
        << logged.substr(logged.size() - 2000);
    player.StopImmediately();
}

// A track stopped while it opens stays silent: what its opening makes goes
// with the opening's thread, and a player that goes waits for it.
TEST_F(Player, TrackStoppedWhileOpeningStaysSilent)
{
    CMusicPlayer player(&clock);
    ASSERT_TRUE(player.AddTrack(WriteWave("song.wav", 1.0, 44100), 0, 2, 0, 100));
    ASSERT_TRUE(player.AddTrack(WriteWave("next.wav", 1.0, 44100), 0, 2, 0, 100));
    player.SetVolume(100);
    player.PlayCurrentTrack(false, false);
    player.StopImmediately();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Frame(player);
    EXPECT_FALSE(player.GetTrack(0)->IsPlaying());
    EXPECT_EQ(player.GetTrack(0)->GetDirectShowObject(), nullptr);
    EXPECT_EQ(audio_test::Rms(Render(4410), 0, 0, 4410), 0.0);
    // Played again, and the player destroyed while the track opens.
    player.PlayCurrentTrack(false, false);
    player.StopImmediately();
    player.PlayCurrentTrack(false, false);
    WaitWhileOpening(player.GetTrack(0));
    EXPECT_TRUE(player.GetTrack(0)->IsPlaying());
    player.StopImmediately();
    player.NextTrack(false, false);
}

// A player that goes while a track opens cuts the opening short: the show
// ends with the player's destruction, and its window stays on the screen,
// deaf to input, until that returns. Destroying the player while a file
// failed slowly to open waited for the opening's full step (2 s; starting
// the file is a step more): the opening, whenever it is cut, no longer
// runs to its time limit (VFW_E_TIMEOUT).
TEST_F(Player, PlayerThatGoesCutsAnOpeningShort)
{
    for (const int wait : { 0, 1, 50, 300 }) {
        SCOPED_TRACE(wait);
        const std::string slow = folder + "/slow" + std::to_string(wait) + ".m4a";
        ASSERT_TRUE(
            audio_test::WriteEncoded(slow, "ipod", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2, "alac"));
        SoundLogCapture log;
        auto player = std::make_unique<CMusicPlayer>(&clock);
        ASSERT_TRUE(player->AddTrack(slow, 0, 2, 0, 100));
        ASSERT_TRUE(audio_test::WriteSlowFailingAlac(slow));
        player->PlayCurrentTrack(false, false);
        EXPECT_TRUE(player->GetTrack(0)->IsOpening());
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        player.reset();
        EXPECT_FALSE(log.Contains("8004022e")) << log.Text();
    }
}

// Entries that name no regular file (a FIFO, a device, a folder) are
// skipped with a line naming them, at once: a FIFO would block the loading
// for good and /dev/zero be read for ever.
TEST_F(Player, ListEntriesThatAreNoFilesAreSkippedAtOnce)
{
    const std::string wave = WriteWave("song.wav", 0.3, 44100);
    const char* names[] = { "fifo.mp3", "fifo.ogg", "zero.mp3", "zero.ogg", "folder.mp3", "folder.ogg" };
    ASSERT_EQ(mkfifo((folder + "/fifo.mp3").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo.ogg").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "/zero.mp3").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "/zero.ogg").c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/folder.mp3").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "/folder.ogg").c_str(), 0700), 0);
    std::string text;
    for (const char* name : names)
        text += std::string(name) + "\n";
    audio_test::WriteFile(folder + "/list.m3u", text + "song.wav\n");
    CMusicPlayer player(&clock);
    SoundLogCapture log;
    auto load = std::async(std::launch::async, [&] { return player.AddTracksFromList(folder + "/list.m3u", 0, 100); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the play list does not load";
        std::fflush(nullptr);
        std::_Exit(1); // the loading thread cannot be stopped
    }
    EXPECT_TRUE(load.get());
    EXPECT_EQ(player.GetTrackCount(), 1);
    for (const char* name : names)
        EXPECT_TRUE(log.Contains(folder + "/" + name)) << name << "\n" << log.Text();
}

TEST_F(Player, TracksStartSilentWithinTheirRange)
{
    CMusicPlayer player(&clock);
    ASSERT_TRUE(player.AddTrack(WriteWave("t.wav", 0.5, 44100), 0, 0, 20, 60));
    CMusicTrack* track = player.GetFirstTrack();
    EXPECT_EQ(track->GetVolume(), 20u);
    track->SetVolume(50);
    EXPECT_EQ(track->GetVolume(), 40u);
    EXPECT_FALSE(player.AddTrack(folder + "/missing.wav", 0, 0, 0, 100));
    EXPECT_EQ(player.GetTrackCount(), 1);
}

// The settings dialog writes a multiple selection as folder, '\\' and name;
// the user's list may hold either form, and OGG entries play from both.
std::string WindowsForm(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return "C:" + path;
}

TEST_F(Player, OggEntriesInEveryPathForm)
{
    auto noise = audio_test::Noise(0.3, 0.2, 22050, 1, 5);
    ASSERT_TRUE(audio_test::WriteOgg(folder + "/linux.ogg", noise, 22050, 1));
    ASSERT_TRUE(audio_test::WriteOgg(folder + "/windows.ogg", noise, 22050, 1));
    audio_test::WriteFile(folder + "/list.m3u",
        folder + "/linux.ogg\n" + WindowsForm(folder + "/windows.ogg") + "\r\n" + WindowsForm(folder)
            + "\\linux.ogg\n");
    CMusicPlayer player(&clock);
    SoundLogCapture log;
    EXPECT_TRUE(player.AddTracksFromList(WindowsForm(folder + "/list.m3u"), 0, 100));
    ASSERT_EQ(player.GetTrackCount(), 3) << log.Text();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(player.GetTrack(i)->GetKind(), 1) << i;
    EXPECT_FALSE(log.Contains("fopen call failed")) << log.Text();

    // A list saved under a Windows-form name is read back from there.
    CPlaylist list;
    list.Add(folder + "/linux.ogg");
    list.Save(WindowsForm(folder + "/saved.m3u"));
    EXPECT_EQ(audio_test::ReadFile(folder + "/saved.m3u"), folder + "/linux.ogg\n");
}

// The OGG reader holds a file whole, within a sound's bound (64 MiB): an
// OGG file of music past it (an hour at 320 kbit/s is 144 MB, and a long
// mix with its cover pictures in its comments larger still) was refused
// with a line and never played. So was one whose samples pass the reader's
// 2 GB (over three hours and 23 minutes of stereo at 44.1 kHz, some tens
// of megabytes at a low rate). Such files play through DirectShow, which
// streams them; a file within both bounds keeps the OGG reader.
TEST_F(Player, OggFilesPastTheReadersBoundStream)
{
    const std::string small = folder + "/small.ogg", large = folder + "/large.ogg", longer = folder + "/long.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(small, audio_test::Tone(440.0, 0.5, 2.0, 44100, 2), 44100, 2));
    // The music, then bytes that are no page (as a damaged end is) up to
    // past the bound.
    std::string bytes = audio_test::ReadFile(small);
    // The music as a long one ends: its last page at 3 h 47 min.
    audio_test::WriteFile(longer, OggClaimingMoreSamples(bytes, 600000000));
    bytes.resize(size_t(Storage::kMaxSoundFileBytes) + 1, '\0');
    audio_test::WriteFile(large, bytes);
    std::string().swap(bytes);
    const long before = audio_test::ResidentMegabytes();
    CMusicPlayer player(&clock);
    SoundLogCapture log;
    ASSERT_TRUE(player.AddTrack(small, 0, 1, 0, 100)) << log.Text();
    ASSERT_TRUE(player.AddTrack(large, 0, 1, 0, 100)) << log.Text();
    ASSERT_TRUE(player.AddTrack(longer, 0, 1, 0, 100)) << log.Text();
    EXPECT_EQ(player.GetTrack(0)->GetKind(), 1);
    EXPECT_EQ(player.GetTrack(1)->GetKind(), 2);
    EXPECT_EQ(player.GetTrack(2)->GetKind(), 2);
    EXPECT_FALSE(log.Contains("more than the")) << log.Text();

    player.SetVolume(100);
    for (int track : { 1, 2 }) {
        SCOPED_TRACE(track);
        player.NextTrack(false, false);
        ASSERT_EQ(player.GetCurrentTrackIndex(), track);
        FramesUntil(player, [&] { return player.GetTrack(track)->IsPlaying(); });
        ASSERT_TRUE(player.GetTrack(track)->IsPlaying()) << log.Text();
        // Its sound reaches the mix, and the file is not held whole.
        EXPECT_GT(LoudestWhilePlaying(player), 0.1);
        EXPECT_LT(audio_test::ResidentMegabytes() - before, 32);
    }
    player.StopImmediately();
}

// Which player an OGG entry takes (its own, or DirectShow past the reader's
// bound) is found by reading its last 64 KB. Done for every entry of a list,
// past the time the checks may take, 131,072 names held the show's thread
// 13.8 s in one call. Past that time an entry is not looked at until it
// plays, and finds its player then.
TEST_F(Player, OggEntriesPastTheChecksTimeAreLookedAtWhenTheyPlay)
{
    std::string text;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "slow" + std::to_string(i) + ".m4a";
        ASSERT_TRUE(audio_test::WriteSlowFailingAlac(folder + "/" + name));
        text += name + "\n";
    }
    // Music that ends at 3 h 47 min: past the reader's bound.
    const std::string small = folder + "/small.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(small, audio_test::Tone(440.0, 0.5, 2.0, 44100, 2), 44100, 2));
    audio_test::WriteFile(folder + "/long.ogg", OggClaimingMoreSamples(audio_test::ReadFile(small), 600000000));
    constexpr int kEntries = 131072 - 3;
    text.reserve(text.size() + kEntries * 9);
    for (int i = 0; i < kEntries; ++i)
        text += "long.ogg\n";
    audio_test::WriteFile(folder + "/list.m3u", text);
    CMusicPlayer player(&clock);
    SoundLogCapture log;
    const uint64_t reads = audio_test::ReadCallsOfThisProcess();
    ASSERT_TRUE(player.AddTracksFromList(folder + "/list.m3u", 0, 100)) << log.Text().substr(0, 2000);
    // The list's own reads and the slow files' checks: a few thousand.
    EXPECT_LT(audio_test::ReadCallsOfThisProcess() - reads, 20000u);
    EXPECT_TRUE(log.Contains("are checked when they play")) << log.Text().substr(0, 2000);
    // The first slow file is checked and refused; the later ones may be
    // left to their turn as well (on a slow machine both are).
    ASSERT_GE(player.GetTrackCount(), kEntries);
    ASSERT_LE(player.GetTrackCount(), kEntries + 2);

    // The first OGG entry plays through DirectShow, streamed.
    player.SetVolume(100);
    player.PlayCurrentTrack(false, false);
    const auto oggPlaying = [&] {
        const int at = player.GetPlayingTrackIndex();
        return at >= 0 && player.GetTrack(at)->GetFile() == folder + "/long.ogg" && player.GetTrack(at)->IsPlaying();
    };
    FramesUntil(player, oggPlaying);
    ASSERT_TRUE(oggPlaying()) << log.Text().substr(0, 2000);
    EXPECT_GT(LoudestWhilePlaying(player), 0.1);
    player.StopImmediately();
}

// A track that no longer plays is passed over when its turn comes, and
// the list goes on: a list of tracks that all fail (replaced since they
// were checked, or past the time the checks may take) was tried again at
// once, one opening a frame for as long as the show ran: 1,500 openings,
// threads and log lines in a minute of show at 50 frames a second, each
// reading and checking its file again (a 64 MiB file a frame). After as many
// failures in a row as the list has tracks (at most 16) the player waits
// 30 s of show before the next; a track that plays ends the count, and the
// user's choice of the next track ends the wait.
TEST_F(Player, TracksThatAllFailAreTriedAgainOnlyAfterAPause)
{
    const struct {
        int tracks;
        int good; // the index of the one that plays, or -1
        int most; // openings that may fail in a minute of show
    } cases[] = {
        { 3, -1, 3 * 3 },
        { 40, -1, 16 * 3 },
        { 40, 30, 40 * 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracks);
        CMusicPlayer player(&clock);
        std::vector<std::string> names;
        for (int i = 0; i < c.tracks; ++i) {
            names.push_back(folder + "/track" + std::to_string(i) + ".ogg");
            // The stream's end is watched on the wall clock: the one that
            // plays lasts far longer than a loaded machine may keep the test
            // from looking at it.
            const double seconds = i == c.good ? 10.0 : 0.2;
            ASSERT_TRUE(audio_test::WriteOgg(names.back(), audio_test::Tone(440.0, 0.5, seconds, 22050, 1), 22050, 1));
            ASSERT_TRUE(player.AddTrack(names.back(), 0, 1, 0, 100));
        }
        for (int i = 0; i < c.tracks; ++i)
            if (i != c.good)
                audio_test::WriteFile(names[size_t(i)], "no music");
        SoundLogCapture log;
        player.PlayCurrentTrack(false, false);
        int played = 0;
        for (int frame = 0; frame < 3000; ++frame) {
            Frame(player);
            const int index = player.GetPlayingTrackIndex();
            if (index >= 0) {
                WaitWhileOpening(player.GetTrack(index));
                if (index == c.good && player.GetTrack(index)->IsPlaying())
                    ++played;
            }
        }
        // The lines of failed openings, in order.
        const auto failures = [&log] {
            std::vector<std::string> lines;
            const std::string text = log.Text();
            for (size_t at = text.find(" FAILED: "); at != std::string::npos; at = text.find(" FAILED: ", at + 1)) {
                const size_t start = text.rfind('\n', at);
                lines.push_back(text.substr(start == std::string::npos ? 0 : start + 1,
                    text.find('\n', at) - (start == std::string::npos ? 0 : start + 1)));
            }
            return lines;
        };
        const int failed = int(failures().size());
        EXPECT_GE(failed, std::min(c.tracks, 16)) << log.Text().substr(0, 2000);
        EXPECT_LE(failed, c.most) << log.Text().substr(0, 2000);
        if (c.good >= 0) {
            EXPECT_GT(played, 0);
        } else {
            EXPECT_TRUE(log.Contains("Music: " + std::to_string(std::min(c.tracks, 16))
                + " tracks in a row did not play or ended within 2 s; the next is tried in 30 s\n"))
                << log.Text().substr(0, 2000);
        }
        // The user's choice of the next track is tried at once.
        if (c.good < 0) {
            const int chosen = (player.GetCurrentTrackIndex() + 1) % c.tracks;
            player.NextTrack(false, false);
            const int index = player.GetPlayingTrackIndex();
            ASSERT_GE(index, 0);
            WaitWhileOpening(player.GetTrack(index));
            // An opening that fails before the player looks at it again has
            // the next track start within the same update, as in any run of
            // failures, up to the run's bound.
            const std::vector<std::string> lines = failures();
            ASSERT_GT(int(lines.size()), failed) << log.Text().substr(0, 2000);
            EXPECT_LE(int(lines.size()), failed + std::min(c.tracks, 16)) << log.Text().substr(0, 2000);
            EXPECT_NE(lines[size_t(failed)].find(names[size_t(chosen)] + " FAILED: "), std::string::npos)
                << lines[size_t(failed)];
        }
        player.StopImmediately();
    }
}

// Tracks that checked well when the list loaded but no longer open (or came
// past the time the checks may take) are tried again round after round for
// as long as the show runs, sixteen every 30 s. Each failure named its file
// in up to three lines: with names of 1,800 characters an hour of show
// filled the log's 4 MB, and every later line of the run was lost. A file is
// named at its first failure; the rounds after are counted in one line each.
TEST_F(Player, TracksThatFailRoundAfterRoundAreNamedOnce)
{
    CMusicPlayer player(&clock);
    std::string deep = folder;
    for (int level = 0; level < 7; ++level) {
        deep += "/" + std::string(250, char('a' + level));
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::vector<std::string> names;
    for (int i = 0; i < 32; ++i) {
        names.push_back(deep + "/track" + std::to_string(i) + (i % 2 ? ".ogg" : ".mp3"));
        ASSERT_TRUE(audio_test::WriteOgg(names.back(), audio_test::Tone(440.0, 0.5, 0.2, 22050, 1), 22050, 1));
        ASSERT_TRUE(player.AddTrack(names.back(), 0, i % 2 ? 1 : 2, 0, 100));
    }
    for (const std::string& name : names)
        audio_test::WriteFile(name, "no music");
    SoundLogCapture log;
    player.PlayCurrentTrack(false, false);
    for (int step = 0; step < 36000; ++step) { // an hour of show
        clock.Advance(0.1);
        player.Update();
        const int index = player.GetPlayingTrackIndex();
        if (index >= 0)
            WaitWhileOpening(player.GetTrack(index));
    }
    const std::string text = log.Text();
    EXPECT_FALSE(g_Log.IsFull());
    EXPECT_LT(text.size(), size_t(256) << 10) << text.substr(text.size() - 3000);
    // Each name in the lines of one failure (one to three).
    for (const std::string& name : names) {
        int lines = 0;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
            ++lines;
        EXPECT_TRUE(lines >= 1 && lines <= 3) << lines << " lines name " << name.substr(deep.size());
    }
    int rounds = 0;
    const std::string round = "Music: 16 tracks in a row did not play or ended within 2 s";
    for (size_t at = text.find(round); at != std::string::npos; at = text.find(round, at + 1))
        ++rounds;
    EXPECT_GT(rounds, 50); // about 110: the rounds go on, counted
    player.StopImmediately();
}

// How often a file was opened since the watch began (openings and closings
// alternate, so the kernel merges none of them).
class OpeningCount {
public:
    explicit OpeningCount(const std::vector<std::string>& files)
        : m_fd(inotify_init1(IN_NONBLOCK))
    {
        for (const std::string& file : files)
            inotify_add_watch(m_fd, file.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~OpeningCount() { close(m_fd); }
    int Count()
    {
        alignas(inotify_event) char events[8192];
        for (ssize_t got; (got = read(m_fd, events, sizeof events)) > 0;)
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                m_nOpenings += (event->mask & IN_OPEN) != 0;
                at += sizeof(inotify_event) + event->len;
            }
        return m_nOpenings;
    }

private:
    int m_fd;
    int m_nOpenings = 0;
};

// A track that opens and ends at once (a file of a few milliseconds of
// sound, or one whose packets fail after the first) ended the count of
// tracks that did not play, and the list was opened again a frame or two at
// a time: a one-track list of a 10 ms MP3 was opened 419 times in 60 s of
// show, each with a thread and two readings of the file.
// A file track that ends within 2 s of show short of its length counts as
// one that did not play, and a run of them pauses the list; a track that
// plays longer, or its whole length, ends the count, and the next track
// starts no sooner than 2 s after it started.
TEST_F(Player, TracksThatEndAtOnceAreNotOpenedAFrameAtATime)
{
    ASSERT_TRUE(
        audio_test::WriteEncoded(folder + "/blip.mp3", "mp3", audio_test::Tone(440.0, 0.5, 0.01, 44100, 1), 44100, 1));
    ASSERT_TRUE(
        audio_test::WriteEncoded(folder + "/song.mp3", "mp3", audio_test::Tone(440.0, 0.5, 5.0, 44100, 1), 44100, 1));
    // The song's frames after its first few are damaged.
    std::string damaged = audio_test::ReadFile(folder + "/song.mp3");
    for (size_t at = 3000; at < damaged.size(); at += 7)
        damaged[at] = char(at * 131);
    audio_test::WriteFile(folder + "/damaged.mp3", damaged);
    ASSERT_TRUE(
        audio_test::WriteEncoded(folder + "/tune.mp3", "mp3", audio_test::Tone(440.0, 0.5, 3.0, 44100, 1), 44100, 1));
    // An MP3 track's opening reads its file twice.
    const struct {
        std::vector<std::string> tracks;
        int most; // readings of the files in 32 s of show
        bool pauses;
    } cases[] = {
        // The blip plays whole: one start each 2 s.
        { { "blip.mp3" }, 2 * 17, false },
        { { "damaged.mp3" }, 2 * 2, true },
        { { "blip.mp3", "damaged.mp3" }, 2 * 2 * 17, false },
        // The tune plays 3 s a round and ends the count.
        { { "blip.mp3", "tune.mp3" }, 2 * 2 * 11, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracks.front() + " and " + std::to_string(c.tracks.size() - 1) + " more");
        CMusicPlayer player(&clock);
        std::vector<std::string> files;
        for (const std::string& track : c.tracks) {
            files.push_back(folder + "/" + track);
            ASSERT_TRUE(player.AddTrack(files.back(), 0, 2, 0, 100));
        }
        OpeningCount openings(files);
        SoundLogCapture log;
        player.PlayCurrentTrack(false, false);
        bool played = false;
        for (int frame = 0; frame < 1600; ++frame) {
            Frame(player);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int index = player.GetPlayingTrackIndex();
            if (index >= 0) {
                WaitWhileOpening(player.GetTrack(index));
                played = played || player.GetTrack(index)->IsPlaying();
            }
        }
        player.StopImmediately();
        EXPECT_TRUE(played);
        EXPECT_GE(openings.Count(), int(c.tracks.size()));
        EXPECT_LE(openings.Count(), c.most);
        EXPECT_EQ(
            log.Contains("tracks in a row did not play or ended within 2 s; the next is tried in 30 s\n"), c.pauses)
            << log.Text().substr(0, 2000);
    }
}

// A list of short jingles that each play to their end is no list of failing
// tracks: counted with them, three jingles of 1.5 s were followed by 30 s of
// silence, so that the list played 4.5 s of each 34.5. A track that plays its
// whole length ends the count however short it is; the next starts no sooner
// than 2 s of show after it started, so that a file of a few milliseconds
// is still not opened a frame at a time.
TEST_F(Player, ShortTracksThatPlayToTheirEndPlayOnWithoutAPause)
{
    const struct {
        std::vector<std::string> tracks;
        double seconds; // of each track
        int fewest, most; // starts in 32 s of show
    } cases[] = {
        { { "a.mp3", "b.mp3", "c.mp3" }, 1.5, 12, 17 },
        { { "a.mp3", "b.mp3" }, 1.0, 10, 17 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracks.front() + " and " + std::to_string(c.tracks.size() - 1) + " more");
        CMusicPlayer player(&clock);
        for (const std::string& track : c.tracks) {
            const std::string path = folder + "/" + track;
            ASSERT_TRUE(
                audio_test::WriteEncoded(path, "mp3", audio_test::Tone(440.0, 0.5, c.seconds, 44100, 1), 44100, 1));
            ASSERT_TRUE(player.AddTrack(path, 0, 2, 0, 100));
        }
        SoundLogCapture log;
        player.PlayCurrentTrack(false, false);
        int starts = 0;
        bool was = false;
        int last = -1;
        for (int frame = 0; frame < 1600; ++frame) {
            Frame(player);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const int index = player.GetPlayingTrackIndex();
            bool now = false;
            if (index >= 0) {
                WaitWhileOpening(player.GetTrack(index));
                now = player.GetTrack(index)->IsPlaying();
            }
            starts += now && (!was || index != last);
            was = now;
            last = index;
        }
        player.StopImmediately();
        EXPECT_GE(starts, c.fewest) << log.Text().substr(0, 3000);
        EXPECT_LE(starts, c.most) << log.Text().substr(0, 3000);
        EXPECT_FALSE(log.Contains("the next is tried in")) << log.Text().substr(0, 2000);
    }
}

// A track's opening runs on its own thread while the show goes on, and may
// take seconds (each of its two openings of a file is cut at 2 s): counted
// as play, a list of short tracks that each took some seconds to open was
// never counted as one that does not play, and kept the opening threads
// busy for the whole show. The time a track plays is counted from the end
// of its opening; a track that played for less time than its opening took
// counts as one that did not play, whatever its length. Both times are
// taken at Updates, so a frame of show may fall in either: a blip of 10 ms
// whose opening's end was noted in a slow frame played whole, and is no
// failing track (each such blip paused its list for 30 s).
TEST_F(Player, TracksThatOpenLongerThanTheyPlayCountAsNotPlaying)
{
    ASSERT_TRUE(
        audio_test::WriteEncoded(folder + "/jingle.mp3", "mp3", audio_test::Tone(440.0, 0.5, 0.3, 44100, 1), 44100, 1));
    ASSERT_TRUE(
        audio_test::WriteEncoded(folder + "/blip.mp3", "mp3", audio_test::Tone(440.0, 0.5, 0.01, 44100, 1), 44100, 1));
    ASSERT_TRUE(
        audio_test::WriteEncoded(folder + "/tune.mp3", "mp3", audio_test::Tone(440.0, 0.5, 2.5, 44100, 1), 44100, 1));
    const struct {
        const char* track;
        double opening; // seconds of show each opening of it takes
        bool pauses;
    } cases[] = {
        { "jingle.mp3", 3.0, true },
        { "tune.mp3", 3.0, true },
        { "jingle.mp3", 0.0, false },
        { "tune.mp3", 1.0, false },
        { "blip.mp3", 0.1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " opening in " + std::to_string(c.opening) + " s");
        CMusicPlayer player(&clock);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(player.AddTrack(folder + "/" + c.track, 0, 2, 0, 100));
        SoundLogCapture log;
        player.PlayCurrentTrack(false, false);
        int openings = 0;
        for (int frame = 0; frame < 1000; ++frame) {
            const int index = player.GetPlayingTrackIndex();
            if (index >= 0) {
                CMusicTrack* track = player.GetTrack(index);
                // A track without a length has an opening the player has not
                // taken yet: the show goes on while it runs.
                if (track->GetLength() == 0.0f) {
                    ++openings;
                    clock.Advance(c.opening);
                }
                WaitWhileOpening(track);
            }
            Frame(player);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        player.StopImmediately();
        EXPECT_GE(openings, 3);
        EXPECT_EQ(
            log.Contains("Music: 3 tracks in a row did not play or ended within 2 s; the next is tried in 30 s\n"),
            c.pauses)
            << log.Text().substr(0, 2000);
    }
}

// Tracks that load and never report playing: one Update takes the list
// round at most once and returns; the next Update goes on with it.
TEST_F(Player, ListThatNeverPlaysDoesNotSpin)
{
    CMusicPlayer player(&clock);
    player.AddTrack(new CMusicTrack);
    player.AddTrack(new CMusicTrack);
    player.AddTrack(new CMusicTrack);
    std::vector<int> current;
    auto run = std::async(std::launch::async, [&] {
        player.PlayCurrentTrack(false, false);
        for (int i = 0; i < 4; ++i) {
            player.Update();
            current.push_back(player.GetCurrentTrackIndex());
        }
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "Update goes round the play list without end";
        std::fflush(nullptr);
        std::_Exit(1); // the player's thread cannot be stopped
    }
    ASSERT_EQ(current.size(), 4u);
    EXPECT_NE(current.front(), current.back()); // the list goes on between Updates
    for (int index : current)
        EXPECT_TRUE(index >= 0 && index < 3) << index;
}

// The BASS stand-in loaded by its path; the player's LoadLibraryA("bass.dll")
// then finds it already loaded.
class BassPlayer : public Player {
protected:
    void SetUp() override
    {
        Player::SetUp();
        library = dlopen(AEROLUME_BASS_STANDIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        volume = reinterpret_cast<uint32_t (*)()>(dlsym(library, "StandIn_GetGlobalStreamVolume"));
        ASSERT_NE(volume, nullptr);
    }
    void TearDown() override
    {
        if (library)
            dlclose(library);
        Player::TearDown();
    }
    void* library = nullptr;
    uint32_t (*volume)() = nullptr;
};

TEST_F(BassPlayer, MuteComesBackToTheUsersLevelWhateverTheNumberOfTracks)
{
    for (int tracks : { 1, 2, 3 }) {
        CMusicPlayer player(&clock);
        ASSERT_TRUE(player.IsBassUsable());
        for (int i = 0; i < tracks; ++i)
            ASSERT_TRUE(player.AddTrack(folder + "/t" + std::to_string(i) + ".mp3", 0, 2, 0, 100));
        ASSERT_NE(player.GetFirstTrack()->GetBassStream(), 0u);
        player.SetVolume(70);
        player.PlayCurrentTrack(true, false);
        ASSERT_EQ(volume(), 7000u) << tracks;

        player.ToggleMute(); // mute
        EXPECT_EQ(volume(), 0u) << tracks;
        player.ToggleMute(); // unmute
        EXPECT_EQ(volume(), 7000u) << tracks;

        // A level asked for while muted is the one that comes back.
        player.ToggleMute();
        player.SetVolume(40);
        EXPECT_EQ(volume(), 0u) << tracks;
        player.ToggleMute();
        EXPECT_EQ(volume(), 4000u) << tracks;
    }
}

// A mute before the first track: the shared volume is silenced when the
// track comes, and the unmute brings back the user's level.
TEST_F(BassPlayer, TrackAddedAfterAMutePlaysMuted)
{
    CMusicPlayer player(&clock);
    ASSERT_TRUE(player.IsBassUsable());
    player.SetVolume(70);
    player.ToggleMute();
    ASSERT_TRUE(player.AddTrack(folder + "/t0.mp3", 0, 2, 0, 100));
    ASSERT_NE(player.GetFirstTrack()->GetBassStream(), 0u);
    player.PlayCurrentTrack(true, false);
    EXPECT_EQ(volume(), 0u);
    player.ToggleMute();
    EXPECT_EQ(volume(), 7000u);
}

} // namespace
