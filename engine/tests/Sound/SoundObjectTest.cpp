// Sound objects on the offline mixer.
#include "SoundTestSupport.h"

#include <Engine/SoundObject.h>

#include <ogg/ogg.h>

#include <cfloat>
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
    loop.Update();
    EXPECT_TRUE(loop.IsPlaying()) << "virtual sounds count as playing";
    DWORD status = 0;
    loop.GetBuffer()->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u) << "its buffer is stopped";
    EXPECT_EQ(loop.GetBuffer() != nullptr, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    curve.gain = 1.0f;
    loop.Update();
    loop.GetBuffer()->GetStatus(&status);
    EXPECT_NE(status & DSBSTATUS_PLAYING, 0u);
    EXPECT_NEAR(loop.GetPlayPosition(), 0.4f, 0.1f);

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
    delete a;
    EXPECT_EQ(GetSoundObjectCount(), before);
}

// An OGG whose last page claims more samples than the stream decodes to.
std::string OggClaimingMoreSamples(const std::string& bytes)
{
    std::string out = bytes;
    size_t last = out.rfind("OggS");
    ogg_int64_t granule = 0;
    std::memcpy(&granule, &out[last + 6], 8);
    granule += 44100;
    std::memcpy(&out[last + 6], &granule, 8);
    ogg_page page;
    page.header = reinterpret_cast<unsigned char*>(&out[last]);
    page.header_len = 27 + static_cast<unsigned char>(out[last + 26]);
    page.body = page.header + page.header_len;
    page.body_len = long(out.size() - last) - page.header_len;
    ogg_page_checksum_set(&page);
    return out;
}

TEST_F(OfflineSound, CreateReportsSamplesThatCannotBeRead)
{
    std::string path = folder + "/long.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Noise(0.5, 0.5, 44100, 1, 5), 44100, 1));
    audio_test::WriteFile(path, OggClaimingMoreSamples(audio_test::ReadFile(path)));
    SoundObject s;
    EXPECT_EQ(s.Create(0, path.c_str(), 1, true, false), E_FAIL);

    SoundLogCapture log;
    SoundObject t;
    EXPECT_EQ(t.Create(0, (folder + "/missing.wav").c_str(), 0, true, false), E_FAIL);
    EXPECT_TRUE(log.Contains("  WaveOpenFile error: mmioOpen returned NULL\n"));
    EXPECT_EQ(t.PlayBuffer(false), E_FAIL);
    EXPECT_FALSE(t.IsPlaying());
    EXPECT_EQ(t.GetVolume(), 0u);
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
    EXPECT_TRUE(log.Contains("  SoundObject error: No DirectSound interface\n"));
    EXPECT_EQ(s.SetVolume(50), E_FAIL);
    EXPECT_EQ(s.GetStoredVolume(), 50u);
}

} // namespace
