// Sound objects on the offline mixer.
#include "SoundTestSupport.h"

#include <Engine/SoundObject.h>

#include <mmsystem.h>
#include <ogg/ogg.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

class FixedCurve : public SoundDistanceCurve {
public:
    float GetGain(float, float, float) override { return gain; }
    float gain = 1.0f;
};

LONG BufferVolume(SoundObject& s)
{
    LONG v = 0;
    s.GetBuffer()->GetVolume(&v);
    return v;
}

TEST_F(OfflineSound, VolumeThroughRangeDistanceGainAndMute)
{
    SoundObject s;
    ASSERT_EQ(s.Create(0, WriteWave("tone.wav", 0.2).c_str(), 0, true, false), 0);
    struct Case {
        unsigned minimum, maximum, percent;
        long hundredths;
    } cases[] = { { 0, 100, 100, 0 }, { 0, 100, 50, -1505 }, { 20, 80, 50, -1505 }, { 20, 80, 0, -3495 },
        { 0, 100, 0, -10000 }, { 50, 50, 10, -1505 } };
    for (const Case& c : cases) {
        s.SetVolumeRange(c.minimum, c.maximum);
        ASSERT_EQ(s.SetVolume(c.percent), 0);
        EXPECT_EQ(BufferVolume(s), c.hundredths) << c.minimum << ".." << c.maximum << " " << c.percent;
    }
    // A distance gain of 0.5 on top: 25 percent.
    FixedCurve curve;
    curve.gain = 0.5f;
    s.SetDistanceCurve(&curve);
    s.SetVolumeRange(20, 80);
    s.Update();
    s.SetVolume(50);
    EXPECT_EQ(BufferVolume(s), -3010);
    s.SetDistanceCurve(nullptr);

    // Muted: the volume is kept for the unmute.
    s.SetVolumeRange(0, 100);
    s.ToggleMute();
    EXPECT_EQ(BufferVolume(s), -10000);
    EXPECT_EQ(s.SetVolume(50), E_FAIL);
    EXPECT_EQ(BufferVolume(s), -10000);
    s.ToggleMute();
    EXPECT_EQ(BufferVolume(s), -1505);
    EXPECT_EQ(s.GetVolume(), 50u);
}

TEST_F(OfflineSound, PlacementInEngineAxes)
{
    SoundObject s;
    ASSERT_EQ(s.Create(0, WriteWave("tone.wav", 0.2).c_str(), 0, true, false), 0);
    ASSERT_EQ(s.SetObjectProperties(0.0f, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 0, 0), 50.0f), DS_OK);
    DS3DBUFFER block = {};
    ASSERT_EQ(s.GetObjectProperties(block), DS_OK);
    EXPECT_EQ(block.flMinDistance, 1.1920929e-7f);
    EXPECT_EQ(block.flMaxDistance, 50.0f);
    EXPECT_EQ(block.vPosition.y, 3.0f);
    EXPECT_EQ(s.GetPosition(), D3DXVECTOR3(1, 2, 3));
    FixedCurve curve;
    s.SetDistanceCurve(&curve);
    s.SetDistances(2.0f, 40.0f);
    s.GetObjectProperties(block);
    EXPECT_EQ(block.flMaxDistance, FLT_MAX); // the curve attenuates, not DirectSound
    float minimum = 0, maximum = 0;
    s.GetDistances(minimum, maximum);
    EXPECT_EQ(minimum, 2.0f);
    EXPECT_EQ(maximum, 40.0f);
    s.SetDistanceCurve(nullptr);

    SoundObject flat;
    ASSERT_EQ(flat.Create(0, WriteWave("flat.wav", 0.2).c_str(), 0, false, false), 0);
    EXPECT_EQ(flat.SetObjectProperties(1.0f, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 0, 0), 50.0f), E_FAIL);
    EXPECT_EQ(flat.SetPlayPosition(0.1f), E_FAIL);
    EXPECT_EQ(flat.GetPlayPosition(), -1.0f);
}

TEST_F(OfflineSound, PlayOnceRepeatedAndLooped)
{
    SoundObject s;
    ASSERT_EQ(s.Create(0, WriteWave("short.wav", 0.05, 44100).c_str(), 0, true, false), 0); // 2205 frames
    EXPECT_NEAR(s.GetLength(), 0.05f, 1e-6f);
    int starts = 0;
    ASSERT_EQ(s.PlayBufferRepeated(3), 0);
    for (int frame = 0; frame < 20; ++frame) {
        bool before = s.IsPlaying();
        s.Update();
        if (!before && s.IsPlaying())
            ++starts;
        Render(1000);
    }
    EXPECT_EQ(starts, 2); // three plays in all: the first and two more
    EXPECT_FALSE(s.IsPlaying());

    ASSERT_EQ(s.PlayBuffer(true), 0);
    Render(2205 * 3 + 100);
    EXPECT_TRUE(s.IsPlaying());
    ASSERT_EQ(s.SetPlayPosition(0.025f), 0);
    EXPECT_NEAR(s.GetPlayPosition(), 0.025f, 1e-4f);
    EXPECT_EQ(s.SetPlayPosition(0.05f), E_FAIL);
    ASSERT_EQ(s.Stop(), 0);
    EXPECT_FALSE(s.IsPlaying());
    EXPECT_EQ(s.GetPlayPosition(), 0.0f);
}

TEST_F(OfflineSound, SilentSoundsGoVirtualAndResumeWhereTheClockSays)
{
    FixedCurve curve;
    SoundObject loop;
    ASSERT_EQ(loop.Create(0, WriteWave("loop.wav", 1.0, 22050).c_str(), 0, true, false), 0);
    loop.SetDistanceCurve(&curve);
    ASSERT_EQ(loop.PlayBuffer(true), 0);
    Render(4410); // 0.1 s in
    curve.gain = 0.0f;
    // The clock readings around the updates bound the silent time, however
    // long the machine keeps this thread waiting.
    const DWORD silentFrom = timeGetTime();
    loop.Update();
    const DWORD silentAt = timeGetTime();
    EXPECT_TRUE(loop.IsPlaying()) << "virtual sounds count as playing";
    DWORD status = 0;
    loop.GetBuffer()->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u) << "its buffer is stopped";
    EXPECT_EQ(loop.GetBuffer() != nullptr, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    curve.gain = 1.0f;
    const DWORD audibleFrom = timeGetTime();
    loop.Update();
    const DWORD audibleAt = timeGetTime();
    loop.GetBuffer()->GetStatus(&status);
    EXPECT_NE(status & DSBSTATUS_PLAYING, 0u);
    // It resumes 0.1 s plus the silent time into the one-second loop.
    const float shortest = float(audibleFrom - silentAt) * 0.001f;
    const float longest = float(audibleAt - silentFrom) * 0.001f;
    const float slack = 0.003f; // clock steps of a millisecond, positions on whole frames
    const float past = std::fmod(loop.GetPlayPosition() - (0.1f + shortest) + 10.0f + slack, 1.0f);
    EXPECT_LE(past, longest - shortest + 2 * slack)
        << "at " << loop.GetPlayPosition() << " s after " << shortest << " to " << longest << " s silent";

    SoundObject once;
    ASSERT_EQ(once.Create(0, WriteWave("once.wav", 0.2, 22050).c_str(), 0, true, false), 0);
    once.SetDistanceCurve(&curve);
    ASSERT_EQ(once.PlayBuffer(false), 0);
    curve.gain = 0.0f;
    once.Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    curve.gain = 1.0f;
    once.Update();
    EXPECT_FALSE(once.IsPlaying()) << "its time ran out while it was silent";
    DWORD play = 0, write = 0;
    once.GetBuffer()->GetCurrentPosition(&play, &write);
    EXPECT_EQ(play, 22050u * 2 / 5 - 2) << "left at the last sample";
}

TEST_F(OfflineSound, FrequencyIsClampedToTheDeviceRange)
{
    SoundObject s;
    ASSERT_EQ(s.Create(0, WriteWave("tone.wav", 0.1, 22050).c_str(), 0, true, true), 0);
    EXPECT_EQ(s.GetOriginalFrequency(), 22050u);
    ASSERT_EQ(s.SetFrequency(10), DS_OK);
    EXPECT_EQ(s.GetFrequency(), 100u);
    ASSERT_EQ(s.SetFrequency(1000000), DS_OK);
    EXPECT_EQ(s.GetFrequency(), 200000u);
}

TEST_F(OfflineSound, RegistryForgetsDeletedSounds)
{
    size_t before = GetSoundObjectCount();
    auto* a = new SoundObject;
    auto* b = new SoundObject;
    ASSERT_EQ(a->Create(0, WriteWave("a.wav", 0.1).c_str(), 0, true, false), 0);
    EXPECT_EQ(GetSoundObjectCount(), before + 2);
    delete b;
    EXPECT_EQ(GetSoundObjectCount(), before + 1);
    ToggleSoundObjectsMute(); // must not touch the deleted one
    UpdateAllSoundObjects();
    EXPECT_TRUE(a->IsMuted());
    ToggleSoundObjectsMute();
    delete a;
    EXPECT_EQ(GetSoundObjectCount(), before);
}

// The mute key may come while the scene's sounds are still loading: a sound
// made after it, or loaded after it, starts muted as the others are, and the
// next press brings them all back at their levels.
TEST_F(OfflineSound, SoundMadeOrLoadedAfterAMuteStartsMuted)
{
    const std::string tone = WriteWave("tone.wav", 0.2);
    auto* early = new SoundObject; // made before the mute, loaded after it
    ToggleSoundObjectsMute();
    auto* later = new SoundObject;
    auto* twin = new SoundObject; // plays the samples of `later` through a duplicate
    struct Case {
        const char* what;
        SoundObject* sound;
    } cases[] = { { "made before", early }, { "made after", later }, { "a duplicate", twin } };
    for (const Case& c : cases) {
        ASSERT_EQ(c.sound->Create(0, tone.c_str(), 0, true, false), 0) << c.what;
        EXPECT_TRUE(c.sound->IsMuted()) << c.what;
        EXPECT_EQ(BufferVolume(*c.sound), DSBVOLUME_MIN) << c.what;
        c.sound->SetVolume(50);
        EXPECT_EQ(BufferVolume(*c.sound), DSBVOLUME_MIN) << c.what;
    }
    ToggleSoundObjectsMute();
    for (const Case& c : cases) {
        EXPECT_FALSE(c.sound->IsMuted()) << c.what;
        EXPECT_EQ(BufferVolume(*c.sound), -1505) << c.what;
    }
    // Unmuted again, a new sound plays at once.
    SoundObject after;
    ASSERT_EQ(after.Create(0, tone.c_str(), 0, true, false), 0);
    EXPECT_FALSE(after.IsMuted());
    EXPECT_EQ(BufferVolume(after), 0);
    delete twin;
    delete later;
    delete early;
}

TEST_F(OfflineSound, CreateReportsSamplesThatCannotBeRead)
{
    std::string path = folder + "/long.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Noise(0.5, 0.5, 44100, 1, 5), 44100, 1));
    audio_test::WriteFile(path, OggClaimingMoreSamples(audio_test::ReadFile(path), 44100));
    SoundLogCapture log;
    SoundObject s;
    EXPECT_EQ(s.Create(0, path.c_str(), 1, true, false), E_FAIL);
    EXPECT_TRUE(log.Contains("  SoundObject::FillBuffer error: " + path + " ends after ")) << log.Text();

    SoundObject t;
    EXPECT_EQ(t.Create(0, (folder + "/missing.wav").c_str(), 0, true, false), E_FAIL);
    EXPECT_TRUE(log.Contains("  WaveOpenFile error: mmioOpen returned NULL in " + folder + "/missing.wav\n"));
    EXPECT_EQ(t.PlayBuffer(false), E_FAIL);
    EXPECT_FALSE(t.IsPlaying());
    EXPECT_EQ(t.GetVolume(), 0u);
}

// A WAVE whose data chunk ends inside a frame (real files do: a 24-bit mono
// file of 11,140 bytes) loads its whole frames and plays them; the partial
// frame is dropped with a log line that names the file.
TEST_F(OfflineSound, DataThatEndsInsideAFrameLoadsItsWholeFramesAndPlays)
{
    struct Case {
        int channels, bits;
        unsigned bytes;
    } cases[] = { { 1, 8, 11141 }, { 2, 8, 11141 }, { 1, 16, 11141 }, { 2, 16, 11139 }, { 2, 16, 11138 },
        { 1, 24, 11140 }, { 2, 24, 11141 }, { 2, 24, 11138 } };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.channels) + " x " + std::to_string(c.bits) + " bits, "
            + std::to_string(c.bytes) + " bytes";
        const unsigned frame = unsigned(c.channels * c.bits / 8);
        const unsigned whole = c.bytes / frame * frame;
        // A loud square wave, so that every whole frame is heard.
        std::string data(c.bytes, '\0');
        for (unsigned i = 0; i < c.bytes; ++i) {
            const bool high = (i / frame / 20) % 2 == 0;
            const bool top = i % (c.bits / 8) == unsigned(c.bits / 8 - 1); // a sample's most significant byte
            if (c.bits == 8)
                data[i] = char(high ? 0xE0 : 0x20);
            else
                data[i] = char(top ? (high ? 0x60 : 0xA0) : 0x00);
        }
        const std::string path = folder + "/odd-" + std::to_string(c.channels) + "-" + std::to_string(c.bits) + "-"
            + std::to_string(c.bytes) + ".wav";
        audio_test::WriteFile(path,
            audio_test::Riff("WAVE",
                audio_test::Chunk("fmt ", audio_test::FmtBody(c.channels, 22050, c.bits))
                    + audio_test::Chunk("data", data)));
        SoundLogCapture log;
        SoundObject s; // DirectSound places only mono sounds in 3-D
        ASSERT_EQ(s.Create(0, path.c_str(), 0, c.channels == 1, false), 0) << what << "\n" << log.Text();
        EXPECT_EQ(log.Contains("Lock for"), false) << what << "\n" << log.Text();
        if (whole != c.bytes)
            EXPECT_TRUE(log.Contains("the data chunk of " + path + " ends inside a frame of " + std::to_string(frame)
                + " bytes; " + std::to_string(whole) + " of its " + std::to_string(c.bytes) + " bytes are read\n"))
                << what << "\n"
                << log.Text();
        else
            EXPECT_EQ(log.Text(), "") << what;
        EXPECT_NEAR(s.GetLength(), float(whole / frame) / 22050.0f, 1e-6f) << what;

        // The samples reached the buffer.
        DSBCAPS caps = {};
        ASSERT_EQ(s.GetCaps(caps), DS_OK);
        ASSERT_EQ(caps.dwBufferBytes, whole) << what;
        void* p1 = nullptr;
        DWORD n1 = 0;
        ASSERT_EQ(s.GetBuffer()->Lock(0, whole, &p1, &n1, nullptr, nullptr, 0), DS_OK) << what;
        ASSERT_EQ(n1, whole) << what;
        EXPECT_EQ(std::memcmp(p1, data.data(), whole), 0) << what;
        s.GetBuffer()->Unlock(p1, n1, nullptr, 0);

        // And are heard: the square wave at full level while it plays, then silence.
        ASSERT_EQ(s.PlayBuffer(false), 0) << what;
        const int played = int(whole / frame) * 2; // 22050 Hz on the mixer's 44100 Hz
        auto out = Render(played + 200);
        EXPECT_GT(audio_test::Rms(out, 0, 0, size_t(played) - 10), 0.3) << what;
        EXPECT_EQ(audio_test::Rms(out, 0, size_t(played) + 10, 150), 0.0) << what;
        EXPECT_FALSE(s.IsPlaying()) << what;
    }
}

// The application registers itself as the one handler of sound loading; the
// loading screen moves on with every piece of samples read.
class CountingHandler : public CSoundLoadingProgressHandler {
public:
    void OnLoadingProgress(unsigned, unsigned) override { ++steps; }
    int steps = 0;
};

TEST_F(OfflineSound, LoadingReportsToTheRegisteredHandler)
{
    CountingHandler handler;
    CSoundLoadingProgressHandler* previous = g_pSoundLoadingProgressHandler;
    g_pSoundLoadingProgressHandler = &handler;
    {
        SoundObject s; // 2 s of 22050 Hz mono: 88200 bytes, one piece
        ASSERT_EQ(s.Create(0, WriteWave("one.wav", 2.0).c_str(), 0, false, false), 0);
        EXPECT_EQ(handler.steps, 1);
        SoundObject t; // 5 s: 220500 bytes, three pieces
        ASSERT_EQ(t.Create(0, WriteWave("three.wav", 5.0).c_str(), 0, false, false), 0);
        EXPECT_EQ(handler.steps, 4);
    }
    g_pSoundLoadingProgressHandler = previous;

    // The registration through the sound objects is the same one.
    SoundObject::SetLoadingProgressHandler(&handler);
    EXPECT_EQ(g_pSoundLoadingProgressHandler, &handler);
    SoundObject::SetLoadingProgressHandler(previous);
}

TEST(SoundObjectWithoutDevice, CreateNeedsDirectSound)
{
    SoundLogCapture log;
    SoundObject s;
    EXPECT_EQ(s.Create(0, "anything.wav", 0, true, false), E_FAIL);
    EXPECT_TRUE(log.Contains("  SoundObject error: No DirectSound interface for anything.wav\n"));
    EXPECT_EQ(s.SetVolume(50), E_FAIL);
    EXPECT_EQ(s.GetStoredVolume(), 50u);
}

} // namespace
