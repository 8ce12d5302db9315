// The streaming ring buffer and the DirectShow player on the offline mixer.
#include "SoundTestSupport.h"
#include "thread_refusal.h"

#include <Engine/MusicStreams.h>

#include <mmreg.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

WAVEFORMATEX Stereo44()
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 176400;
    return f;
}

TEST_F(OfflineSound, StreamRingSizesAndWrites)
{
    DirectSoundStream stream;
    EXPECT_FALSE(stream.Create(nullptr, Stereo44()));
    stream.SetName("ring.ogg");
    ASSERT_TRUE(stream.Create(g_pDS, Stereo44()));
    EXPECT_EQ(stream.GetBufferSize(), 529200u);
    EXPECT_EQ(stream.GetAvailableSize(), 529200u);
    ASSERT_TRUE(stream.AddSilence());
    EXPECT_EQ(stream.GetBytesQueued(), 17640u);
    EXPECT_EQ(stream.GetAvailableSize(), 529200u - 17640u);

    std::vector<BYTE> data(529200, 0x11);
    SoundLogCapture log;
    EXPECT_FALSE(stream.AddSoundData(data.data(), 529200u - 17640u + 1));
    EXPECT_TRUE(log.Contains("DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize in ring.ogg\n"));
    EXPECT_EQ(stream.GetBytesQueued(), 17640u);
    EXPECT_FALSE(stream.AddSoundData(nullptr, 10));
    EXPECT_FALSE(stream.AddSoundData(data.data(), 0));
    // Exactly what is free fits; the write cursor comes round to the play cursor.
    EXPECT_TRUE(stream.AddSoundData(data.data(), 529200u - 17640u));
    EXPECT_EQ(stream.GetAvailableSize(), 529200u); // cursors equal read as an empty ring
    EXPECT_FALSE(stream.Stop()); // only a playing stream stops
    ASSERT_TRUE(stream.Play());
    ASSERT_TRUE(stream.Stop()); // rewinds and empties the ring
    // 400000 bytes in, a second played: a write of 200000 crosses the end.
    ASSERT_TRUE(stream.AddSoundData(data.data(), 400000));
    ASSERT_TRUE(stream.Play());
    Render(44100);
    EXPECT_EQ(stream.GetAvailableSize(), 529200u - 400000u + 176400u);
    EXPECT_TRUE(stream.AddSoundData(data.data(), 200000));
    EXPECT_EQ(stream.GetAvailableSize(), 176400u - (400000u + 200000u - 529200u));
    ASSERT_TRUE(stream.Stop());
    EXPECT_EQ(stream.GetAvailableSize(), 529200u);
    EXPECT_EQ(stream.GetBytesQueued(), 0u);
}

// The tenth of a second of silence is whole frames, so that the samples
// written after it still start on a frame: 11025 Hz mono 16-bit is 2205
// bytes a tenth, 1102.5 frames.
TEST_F(OfflineSound, StreamSilenceIsWholeFrames)
{
    struct Case {
        int channels, rate;
    } cases[] = { { 1, 11025 }, { 2, 11025 }, { 1, 22050 }, { 6, 11025 }, { 2, 44100 } };
    for (const Case& c : cases) {
        WAVEFORMATEX f = Stereo44();
        f.nChannels = WORD(c.channels);
        f.nSamplesPerSec = DWORD(c.rate);
        f.nBlockAlign = WORD(2 * c.channels);
        f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
        DirectSoundStream stream;
        ASSERT_TRUE(stream.Create(g_pDS, f)) << c.channels << " x " << c.rate;
        ASSERT_TRUE(stream.AddSilence());
        const unsigned tenth = f.nAvgBytesPerSec / 10;
        EXPECT_EQ(stream.GetBytesQueued() % f.nBlockAlign, 0u) << c.channels << " x " << c.rate;
        EXPECT_GT(stream.GetBytesQueued(), tenth - f.nBlockAlign) << c.channels << " x " << c.rate;
        EXPECT_LE(stream.GetBytesQueued(), tenth) << c.channels << " x " << c.rate;
    }
}

TEST_F(OfflineSound, StreamWatchStopsOnceEverythingWrittenHasPlayed)
{
    DirectSoundStream stream;
    ASSERT_TRUE(stream.Create(g_pDS, Stereo44()));
    std::vector<BYTE> data(35280, 0); // 0.2 s
    ASSERT_TRUE(stream.AddSoundData(data.data(), unsigned(data.size())));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream.Play());
    EXPECT_TRUE(stream.IsPlaying());
    while (stream.IsPlaying() && std::chrono::steady_clock::now() - start < 2s)
        std::this_thread::sleep_for(5ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(stream.IsFinished());
    EXPECT_GE(elapsed, 190ms);
    EXPECT_LT(elapsed, 1s);
}

TEST_F(OfflineSound, StreamVolumeWhileMuted)
{
    DirectSoundStream stream;
    ASSERT_TRUE(stream.Create(g_pDS, Stereo44()));
    ASSERT_TRUE(stream.SetVolume(80));
    EXPECT_EQ(stream.GetVolume(), 80u);
    stream.ToggleMute();
    EXPECT_EQ(stream.GetVolume(), 0u);
    EXPECT_TRUE(stream.SetVolume(30));
    EXPECT_EQ(stream.GetVolume(), 0u);
    stream.ToggleMute();
    EXPECT_EQ(stream.GetVolume(), 30u);
}

// An OGG track keeps its volume and mute while it holds no stream, and its
// stream takes them when it plays.
TEST_F(OfflineSound, OggStreamKeepsItsVolumeWhileIdle)
{
    const std::string path = folder + "/song.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Noise(0.3, 0.5, 44100, 2, 9), 44100, 2));
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, path));
    EXPECT_NEAR(stream.GetLength(), 0.5f, 0.01f);
    EXPECT_TRUE(stream.SetVolume(40));
    EXPECT_EQ(stream.GetVolume(), 40u);
    stream.ToggleMute();
    EXPECT_EQ(stream.GetVolume(), 0u);
    ASSERT_TRUE(stream.Play(false));
    EXPECT_EQ(stream.GetVolume(), 0u);
    stream.ToggleMute();
    EXPECT_EQ(stream.GetVolume(), 40u);
    stream.Stop();
    EXPECT_EQ(stream.GetVolume(), 40u);
    EXPECT_FALSE(stream.IsPlaying());
}

// Without a thread to stream on, an OGG track does not play: Play says so
// in a line naming the file and the program goes on; with threads again
// it plays.
TEST_F(OfflineSound, OggStreamWithoutAThreadFailsNamingItsFile)
{
    const std::string path = folder + "/song.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Noise(0.3, 0.5, 44100, 2, 9), 44100, 2));
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, path));
    {
        SoundLogCapture log;
        audio_test::RefuseThreads refuse;
        EXPECT_FALSE(stream.Play(false));
        EXPECT_TRUE(log.Contains(" " + path + "\n")) << log.Text();
    }
    EXPECT_FALSE(stream.IsPlaying());
    ASSERT_TRUE(stream.Play(false));
    EXPECT_TRUE(stream.IsPlaying());
}

// A page lost from an OGG track is a gap that vorbisfile reports once, as a
// read error, and then reads on after. Each error counted toward the ten
// that stop a track for good, also over loops: a looped track with one lost
// page stopped after its tenth round (20 s of a 2 s track, 22 log lines),
// and a track with more lost pages than that stopped midway. A gap is
// passed, said once in the log; the track plays on.
TEST_F(OfflineSound, OggTrackPlaysOnPastLostPages)
{
    const struct {
        int lost; // pages taken out of the middle, every other one
        double length; // of the track
        bool loop;
        double seconds; // of sound pulled
    } cases[] = {
        { 1, 2.0, true, 30.0 }, // 15 rounds
        { 12, 8.0, false, 30.0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lost) + " lost pages");
        const std::string path = folder + "/song.ogg";
        ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Noise(0.3, c.length, 44100, 2, 9), 44100, 2));
        std::string bytes = audio_test::ReadFile(path);
        std::vector<size_t> pages;
        for (size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 1))
            pages.push_back(at);
        ASSERT_GT(pages.size(), size_t(2 * c.lost + 8));
        for (int k = c.lost - 1; k >= 0; --k) {
            const size_t page = pages.size() / 2 - size_t(c.lost) + 2 * size_t(k);
            bytes.erase(pages[page], pages[page + 1] - pages[page]);
        }
        audio_test::WriteFile(path, bytes);
        SoundLogCapture log;
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        ASSERT_TRUE(stream.Open(0, path));
        ASSERT_TRUE(stream.Play(c.loop));
        for (int pulled = 0; pulled < int(44100 * c.seconds) && stream.IsPlaying()
             && (c.loop || stream.GetPosition() < float(c.length) - 0.5f);
             pulled += 441) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            Render(441);
        }
        // Looped, it plays on; once, it comes to its end.
        EXPECT_TRUE(stream.IsPlaying());
        if (!c.loop) {
            EXPECT_GE(stream.GetPosition(), float(c.length) - 0.5f);
        }
        stream.Stop();
        EXPECT_FALSE(log.Contains("NumFails")) << log.Text().substr(0, 2000);
        EXPECT_EQ(log.Text(), "  COggSoundRead::Read: a gap in the stream in " + path + "; it plays on after it\n");
    }
}

// A track's ring holds three seconds of its sound, and the stream refills
// it a piece at a time once room for two pieces is free. A mono track at
// 8 or 11 kHz has a ring smaller than that room: it was never refilled, its
// ring looped its first piece, and it ended after that piece (2.6 s of
// 8 kHz, 1.9 s of 11 kHz) whatever its length.
TEST_F(OfflineSound, OggTrackOfAnyRatePlaysWhole)
{
    const struct {
        int rate;
        int channels;
    } cases[] = { { 8000, 1 }, { 11025, 1 }, { 16000, 1 }, { 22050, 1 }, { 44100, 2 } };
    constexpr double kLength = 5.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const std::string path = folder + "/song.ogg";
        ASSERT_TRUE(
            audio_test::WriteOgg(path, audio_test::Tone(440.0, 0.5, kLength, c.rate, c.channels), c.rate, c.channels));
        SoundLogCapture log;
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        ASSERT_TRUE(stream.Open(0, path));
        ASSERT_TRUE(stream.Play(false));
        float reached = 0.0f;
        for (int pulled = 0; pulled < int(44100 * 4 * kLength) && stream.IsPlaying() && reached < float(kLength) - 0.1f;
             pulled += 441) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            Render(441);
            reached = std::max(reached, stream.GetPosition());
        }
        EXPECT_GE(reached, float(kLength) - 0.1f);
        stream.Stop();
        EXPECT_EQ(log.Text(), "");
    }
}

class DirectShowPlayer : public OfflineSound {
protected:
    std::string Encoded(const std::string& name, const char* format, double seconds)
    {
        std::string path = folder + "/" + name;
        EXPECT_TRUE(audio_test::WriteEncoded(path, format, audio_test::Tone(440.0, 0.5, seconds, 44100, 2), 44100, 2));
        return path;
    }
    // Pulls the mix at about real-time pace until `done` or `limit` frames.
    template <class F> static void PullUntil(F done, int limit)
    {
        for (int frames = 0; frames < limit && !done(); frames += 441) {
            std::this_thread::sleep_for(1ms);
            Render(441);
        }
    }
};

TEST_F(DirectShowPlayer, PlaysOnceAndEndsStoppedAtTheStart)
{
    DirectShowObject player;
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(player.RenderFile(Encoded("song.mp3", "mp3", 0.3)));
    EXPECT_NEAR(player.GetDuration(), 0.3f, 0.06f);
    ASSERT_TRUE(player.Play(false));
    EXPECT_TRUE(player.IsPlaying());
    PullUntil([&] { return !player.IsPlaying(); }, 44100 * 3);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.GetState(), 1);
    EXPECT_EQ(player.GetPosition(), 0.0f);
    // Played again from the start.
    ASSERT_TRUE(player.Play(false));
    PullUntil([] { return false; }, 4410);
    EXPECT_GT(player.GetPosition(), 0.05f);
    EXPECT_TRUE(player.IsPlaying());
}

TEST_F(DirectShowPlayer, LoopedFileRestartsWithoutLeavingTheRunningState)
{
    DirectShowObject player;
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(player.RenderFile(Encoded("loop.flac", "flac", 0.2)));
    ASSERT_TRUE(player.Play(true));
    PullUntil([] { return false; }, 44100 / 2);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_LT(player.GetPosition(), 0.2f);
}

TEST_F(DirectShowPlayer, VolumeMuteAndFilesThatDoNotRender)
{
    DirectShowObject player;
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(player.RenderFile(Encoded("song.flac", "flac", 0.2)));
    ASSERT_TRUE(player.SetVolume(0));
    EXPECT_EQ(player.GetVolume(), 0u);
    ASSERT_TRUE(player.SetVolume(80));
    EXPECT_EQ(player.GetVolume(), 80u);
    player.ToggleMute();
    EXPECT_TRUE(player.SetVolume(30));
    EXPECT_EQ(player.GetVolume(), 0u);
    player.ToggleMute();
    EXPECT_EQ(player.GetVolume(), 30u);

    DirectShowObject missing;
    ASSERT_TRUE(missing.Init());
    SoundLogCapture log;
    EXPECT_FALSE(missing.RenderFile(folder + "/missing.mp3"));
    EXPECT_TRUE(log.Contains("m_pGraphBuilder->RenderFile FAILED: 80070002 in " + folder + "/missing.mp3\n"))
        << log.Text();
    DirectShowObject uninitialised;
    EXPECT_FALSE(uninitialised.RenderFile(folder + "/song.flac"));
    EXPECT_FALSE(uninitialised.Play(false));
}

// Once a file is rendered, every line about it names it: here a Run
// without a thread to be had, and one after the file went away.
TEST_F(DirectShowPlayer, FailuresAfterRenderingNameTheFile)
{
    const std::string path = Encoded("song.flac", "flac", 0.5);
    DirectShowObject player;
    ASSERT_TRUE(player.Init());
    ASSERT_TRUE(player.RenderFile(path));
    SoundLogCapture log;
    {
        audio_test::RefuseThreads refuse;
        EXPECT_FALSE(player.Play(false));
    }
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(log.Contains("m_pMediaControl->Run FAILED: 8007000e in " + path + "\n")) << log.Text();
    ASSERT_TRUE(player.Play(false));
    EXPECT_TRUE(player.IsPlaying());
    ASSERT_TRUE(player.Stop());
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(player.Play(false));
    EXPECT_TRUE(log.Contains("m_pMediaControl->Run FAILED: 80070002 in " + path + "\n")) << log.Text();
}

TEST_F(DirectShowPlayer, PathsLongerThanTheOldBufferRender)
{
    std::string deep = folder;
    while (deep.size() < 400)
        deep += "/a-rather-long-folder-name";
    std::filesystem::create_directories(deep);
    std::string path = deep + "/song.flac";
    ASSERT_TRUE(audio_test::WriteEncoded(path, "flac", audio_test::Tone(440.0, 0.5, 0.2, 44100, 2), 44100, 2));
    DirectShowObject player;
    ASSERT_TRUE(player.Init());
    EXPECT_TRUE(player.RenderFile(path));
}

TEST_F(DirectShowPlayer, DestroyedWhilePlaying)
{
    auto player = std::make_unique<DirectShowObject>();
    ASSERT_TRUE(player->Init());
    ASSERT_TRUE(player->RenderFile(Encoded("song.mp3", "mp3", 2.0)));
    ASSERT_TRUE(player->Play(false));
    PullUntil([] { return false; }, 4410);
    auto start = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// A looping track writes into the ring for as long as it plays. The count of
// bytes written was 32 bits: at 44.1 kHz in stereo it wrapped after 6 h 46
// min (at 200 kHz in eight channels of floats after 11 min), came out below
// the bytes the clock said were played, and the watch stopped the stream,
// dropping the ring's three seconds (and the clock's count past 2^32 was
// converted out of range). The offline mixer plays faster than the clock:
// the count passes 2^32 within seconds, and the stream plays on.
TEST_F(OfflineSound, StreamPlaysOnPastFourGigabytes)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 8;
    f.nSamplesPerSec = 200000;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 32;
    f.nAvgBytesPerSec = 32 * 200000;
    DirectSoundStream stream;
    ASSERT_TRUE(stream.Create(g_pDS, f));
    std::vector<BYTE> data(stream.GetBufferSize(), 0);
    ASSERT_TRUE(stream.AddSoundData(data.data(), stream.GetBufferSize() / 2));
    ASSERT_TRUE(stream.Play());
    std::vector<float> out(2 * 65536);
    uint64_t written = stream.GetBufferSize() / 2;
    const uint64_t target = (uint64_t(1) << 32) + 2 * stream.GetBufferSize();
    while (written < target && stream.IsPlaying()) {
        const unsigned room = stream.GetAvailableSize() / f.nBlockAlign * f.nBlockAlign;
        if (room > 0) {
            ASSERT_TRUE(stream.AddSoundData(data.data(), room));
            written += room;
        }
        platform::audio::Mixer::Instance().Render(out.data(), 65536);
    }
    EXPECT_GE(written, target);
    EXPECT_EQ(stream.GetBytesQueued(), written);
    // The watch looks every 50 ms.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(stream.IsPlaying());
    EXPECT_FALSE(stream.HasEnded());
    stream.Stop();
}

} // namespace

namespace {

// The ring is a looping buffer that its watch stops once the clock says
// everything written has played; the watch looks every 50 ms, so the mix
// plays on past the track's end (and its tenth of a second of silence)
// until then. What it plays there must be silence, not the music written a
// ring (three seconds) before: that came back as a 50 ms blip at the end of
// every track. At 192 kHz in 8 channels the tenth of a second of silence is
// larger than the ring's free room at the end and was refused outright.
// The mix is pulled at the clock's pace, as the output device pulls it.
class RealTimeOgg : public OfflineSound { };

TEST_F(RealTimeOgg, TrackEndsInSilenceAtEveryRate)
{
    const struct {
        int rate, channels;
    } cases[] = { { 8000, 1 }, { 44100, 2 }, { 48000, 8 }, { 192000, 8 } };
    constexpr double kLength = 3.5; // past the three-second ring
    constexpr int kWindow = 2205; // 50 ms of the mix
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const std::string path = folder + "/song.ogg";
        ASSERT_TRUE(
            audio_test::WriteOgg(path, audio_test::Tone(440.0, 0.5, kLength, c.rate, c.channels), c.rate, c.channels));
        SoundLogCapture log;
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        ASSERT_TRUE(stream.Open(0, path));
        ASSERT_TRUE(stream.Play(false));
        const auto start = std::chrono::steady_clock::now();
        std::vector<float> mix;
        long rendered = 0;
        while (rendered < long(44100 * (kLength + 0.8))) {
            std::this_thread::sleep_for(2ms);
            const long due
                = long(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 44100);
            if (due > rendered) {
                const std::vector<float> part = Render(int(due - rendered));
                mix.insert(mix.end(), part.begin(), part.end());
                rendered = due;
            }
        }
        EXPECT_FALSE(stream.IsPlaying());
        int lastHeard = -1;
        for (size_t w = 0; (w + 1) * kWindow * 2 <= mix.size(); ++w) {
            float peak = 0.0f;
            for (size_t i = w * kWindow * 2; i < (w + 1) * kWindow * 2; ++i)
                peak = std::max(peak, std::abs(mix[i]));
            if (peak > 0.01f)
                lastHeard = int(w);
        }
        // The pull starts a little after the stream's clock (and lags it
        // more on a busy machine): the track is heard nearly to its end and
        // nothing after it.
        EXPECT_GE((lastHeard + 1) * kWindow, int(44100 * (kLength - 0.2)));
        EXPECT_LE(lastHeard * kWindow, int(44100 * kLength));
        stream.Stop();
        EXPECT_EQ(log.Text(), "");
    }
}

// A piece of the ring (33,075 bytes of 22 kHz mono) was decoded in one
// hold of the stream's lock, and the refill thread took the lock again at
// once: a track whose packets of samples are silent short blocks (128
// samples each), each after a run of 220,000 packets of none (within the
// bound of one read, about a millisecond), kept the owner's calls waiting
// 0.2 s for a piece, longer when the refill took the lock again first. Each
// hold now decodes one packet of samples at most, and a call waiting for
// the lock takes it before the next hold. The mix is pulled at about twice
// the clock's pace, which the refill keeps ahead of.
TEST_F(RealTimeOgg, OwnersCallsWaitForOnePacketOfTheRefillAtMost)
{
    const std::string tonePath = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tonePath, audio_test::Tone(440.0, 0.5, 120.0, 22050, 1), 22050, 1));
    // The runs come after the first seconds, past what Play decodes itself.
    const long runs = 160;
    const long run = 220000;
    const std::string path = folder + "/runs.ogg";
    audio_test::WriteFile(path,
        WithPacketsOfNoSamplesAt(
            audio_test::ReadFile(tonePath), [&](size_t i, size_t) { return i == 200 ? runs * run : 0; }, 0,
            std::string(1, '\0'), run));
    SoundLogCapture log;
    COggStream stream;
    ASSERT_TRUE(stream.Init());
    ASSERT_TRUE(stream.Open(0, path)) << log.Text();
    ASSERT_TRUE(stream.Play(false));
    const float start = stream.GetPosition();
    // The owner's calls of a frame while the ring plays, until the refill
    // has gone through the runs (about a second of sound from 4.5 s).
    std::chrono::steady_clock::duration longest {};
    const auto timed = [&](const auto& call) {
        const auto before = std::chrono::steady_clock::now();
        call();
        longest = std::max(longest, std::chrono::steady_clock::now() - before);
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    unsigned calls = 0;
    for (;; ++calls) {
        float position = 0.0f;
        timed([&] { position = stream.GetPosition(); });
        if (position >= 7.0f || !stream.IsPlaying() || std::chrono::steady_clock::now() > end)
            break;
        Render(221);
        timed([&] { stream.SetVolume(50 + calls % 50); });
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_LT(start, 4.0f);
    EXPECT_GE(stream.GetPosition(), 7.0f);
    stream.Stop();
    EXPECT_EQ(log.Text(), "");
    EXPECT_LT(std::chrono::duration<double>(longest).count(), 0.1) << calls << " calls";
}

} // namespace
