// DirectSound on the software mixer, run offline: the tests pull the mix.
#include "audio_files.h"
#include "dsound/dsound_internal.h"
#include "dsound/mixer.h"

#include <dsound.h>
#include <mmreg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <malloc.h>

using platform::audio::Mixer;

namespace {

// An offline device with a primary buffer and its listener.
class OfflineDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mixer is one instance shared by all tests, so the mode is set before the device
        // exists and put back in TearDown(). While offline, the mix advances when a test calls
        // Render().
        Mixer::Instance().SetOffline(true);
        ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
        ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
        ASSERT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
        ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
    }
    void TearDown() override
    {
        // References go in the reverse order of creation: sound buffers, listener, primary,
        // device. GoogleTest runs TearDown() even after a fatal failure in SetUp(), so the
        // pointers below may still be null.
        for (IDirectSoundBuffer* b : buffers)
            b->Release();
        if (listener)
            listener->Release();
        if (primary)
            primary->Release();
        if (device)
            device->Release();
        Mixer::Instance().SetOffline(false);
    }

    // Makes a 16-bit PCM buffer, fills it through Lock and Unlock, and returns null if creation
    // fails. The fixture keeps the reference and releases it in TearDown(), so a test that
    // releases the buffer itself must first take it out of `buffers`.
    IDirectSoundBuffer* MakeBuffer(const std::vector<int16_t>& samples, int rate, int channels, DWORD flags)
    {
        WAVEFORMATEX f = {};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = WORD(channels);
        f.nSamplesPerSec = DWORD(rate);
        f.wBitsPerSample = 16;
        f.nBlockAlign = WORD(2 * channels);
        f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = flags;
        desc.dwBufferBytes = DWORD(samples.size() * 2);
        desc.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        // GoogleTest's fatal assertions work only in functions that return void, so the failure is
        // recorded above and null is returned. Callers stop on it with ASSERT_TRUE.
        if (!b)
            return nullptr;
        void* p1 = nullptr;
        DWORD n1 = 0;
        EXPECT_EQ(b->Lock(0, desc.dwBufferBytes, &p1, &n1, nullptr, nullptr, 0), DS_OK);
        std::memcpy(p1, samples.data(), n1);
        EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
        buffers.push_back(b);
        return b;
    }

    // Pulls the next `frames` frames as interleaved stereo floats, left at even indices and right
    // at odd ones. Successive calls continue from each other, so play positions depend only on the
    // frame counts asked for.
    static std::vector<float> Render(int frames)
    {
        std::vector<float> out(size_t(frames) * 2);
        Mixer::Instance().Render(out.data(), frames);
        return out;
    }

    IDirectSound8* device = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;
    // One reference for each buffer from MakeBuffer(). Duplicates and buffers that a test creates
    // directly are not in here, and the test releases them.
    std::vector<IDirectSoundBuffer*> buffers;
};

TEST(MixerLaws, VolumeAndPanInHundredthsOfADecibel)
{
    // The gain is 10^(volume / 2000): -600 gives 10^-0.3 = 0.501187 and -2000 gives 0.1. The
    // bottom of the range, -10000, counts as silence, and a positive volume is held at full level
    // instead of amplifying.
    struct Case {
        long volume;
        float gain;
    } cases[]
        = { { 0, 1.0f }, { -600, 0.501187f }, { -2000, 0.1f }, { -6000, 0.001f }, { -10000, 0.0f }, { 500, 1.0f } };
    for (const Case& c : cases)
        EXPECT_NEAR(platform::audio::VolumeToGain(c.volume), c.gain, 1e-5f) << c.volume;

    // Pan only ever lowers the side the sound moves away from: 2000 takes the left down by 20 dB
    // to 0.1 and leaves the right at 1.
    struct PanCase {
        long pan;
        float left, right;
    } pans[] = { { 0, 1.0f, 1.0f }, { 2000, 0.1f, 1.0f }, { -2000, 1.0f, 0.1f }, { 10000, 0.0f, 1.0f },
        { -10000, 1.0f, 0.0f } };
    for (const PanCase& c : pans) {
        float l, r;
        platform::audio::PanToGains(c.pan, &l, &r);
        EXPECT_NEAR(l, c.left, 1e-5f) << c.pan;
        EXPECT_NEAR(r, c.right, 1e-5f) << c.pan;
    }
}

TEST(MixerLaws, ListenerAndSourcePositions)
{
    // The values here hold for the whole table except those the loop overwrites: the listener's
    // position, front and rolloff, and the source's position and mode. The top stays +y and the
    // minimum distance stays 1.
    DS3DLISTENER l = {};
    l.dwSize = sizeof(l);
    l.vOrientFront = { 0, 0, 1 };
    l.vOrientTop = { 0, 1, 0 };
    l.flDistanceFactor = 1.0f;
    l.flRolloffFactor = 1.0f;
    DS3DBUFFER s = {};
    s.dwSize = sizeof(s);
    s.flMinDistance = 1.0f;
    s.flMaxDistance = 100.0f;
    // The distance gain is min / (min + rolloff * (d - min)): at 4 metres it is 1/4 with rolloff 1
    // and 1 / (1 + 2 * 3) = 1/7 with rolloff 2. Past the maximum the distance is held there, so
    // 400 counts as 100 and gives 0.01. Straight ahead both sides get the full distance gain;
    // directly to one side the other gets nothing. Head-relative mode ignores where the listener
    // is, and disabled mode ignores positions altogether.
    struct Case {
        const char* what;
        D3DVECTOR listener, front, source;
        float rolloff;
        DWORD mode;
        float left, right;
    } cases[] = {
        { "right", { 0, 0, 0 }, { 0, 0, 1 }, { 1, 0, 0 }, 1.0f, DS3DMODE_NORMAL, 0.0f, 1.0f },
        { "left", { 0, 0, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, 1.0f, DS3DMODE_NORMAL, 1.0f, 0.0f },
        { "ahead", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 0, 1 }, 1.0f, DS3DMODE_NORMAL, 1.0f, 1.0f },
        { "four metres ahead", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 0, 4 }, 1.0f, DS3DMODE_NORMAL, 0.25f, 0.25f },
        { "rolloff two", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 0, 4 }, 2.0f, DS3DMODE_NORMAL, 1.0f / 7.0f, 1.0f / 7.0f },
        { "beyond the maximum", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 0, 400 }, 1.0f, DS3DMODE_NORMAL, 0.01f, 0.01f },
        { "listener moved", { 10, 0, 0 }, { 0, 0, 1 }, { 10, 0, 2 }, 1.0f, DS3DMODE_NORMAL, 0.5f, 0.5f },
        { "listener turned", { 0, 0, 0 }, { 1, 0, 0 }, { 0, 0, 1 }, 1.0f, DS3DMODE_NORMAL, 1.0f, 0.0f },
        { "head relative", { 50, 0, 0 }, { 0, 0, 1 }, { 1, 0, 0 }, 1.0f, DS3DMODE_HEADRELATIVE, 0.0f, 1.0f },
        { "disabled", { 50, 0, 0 }, { 0, 0, 1 }, { 9, 0, 0 }, 1.0f, DS3DMODE_DISABLE, 1.0f, 1.0f },
    };
    // The right-hand side is top × front: facing +z it is +x, and for the turned listener facing
    // +x it is -z, so a source at +z is heard on the left.
    for (const Case& c : cases) {
        l.vPosition = c.listener;
        l.vOrientFront = c.front;
        l.flRolloffFactor = c.rolloff;
        s.vPosition = c.source;
        s.dwMode = c.mode;
        float left, right;
        platform::dsound::Spatialize(l, s, &left, &right);
        EXPECT_NEAR(left, c.left, 1e-4f) << c.what;
        EXPECT_NEAR(right, c.right, 1e-4f) << c.what;
    }
}

TEST_F(OfflineDevice, ToneAtASetVolumeHasTheExpectedLevel)
{
    // Half a second at 44100 Hz is 22050 frames, exactly what each Render() below pulls, so no
    // trailing silence lowers the RMS.
    auto tone = audio_test::Tone(1000.0, 0.5, 0.5, 44100, 1);
    IDirectSoundBuffer* b = MakeBuffer(tone, 44100, 1, DSBCAPS_CTRLVOLUME);
    ASSERT_TRUE(b);
    ASSERT_EQ(b->SetVolume(-600), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    auto out = Render(22050);
    // 0.3536 for a sine of amplitude 0.5, times 0.5012 for -6 dB: about 0.177 on each side, since
    // a mono buffer reaches both sides at full gain.
    const double expected = 0.5 / std::sqrt(2.0) * std::pow(10.0, -600.0 / 2000.0);
    EXPECT_NEAR(audio_test::Rms(out, 0, 0, 22050), expected, expected * 0.01);
    EXPECT_NEAR(audio_test::Rms(out, 1, 0, 22050), expected, expected * 0.01);
    // The primary volume scales everything.
    ASSERT_EQ(primary->SetVolume(-2000), DS_OK);
    // The first render used up the whole one-shot buffer, so it is rewound and started again to
    // measure the same samples.
    ASSERT_EQ(b->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    out = Render(22050);
    // -2000 on the primary is a factor of 0.1 on top of the buffer's own -6 dB, about 0.0177. The
    // tolerance shrinks with it and stays at 1%.
    EXPECT_NEAR(audio_test::Rms(out, 0, 0, 22050), expected * 0.1, expected * 0.001);
}

TEST_F(OfflineDevice, OneShotBufferStopsAtItsEndAndLoopingOneWraps)
{
    auto tone = audio_test::Tone(500.0, 0.5, 0.1, 44100, 1); // 4410 frames
    IDirectSoundBuffer* b = MakeBuffer(tone, 44100, 1, DSBCAPS_CTRLVOLUME);
    ASSERT_TRUE(b);
    b->Play(0, 0, 0);
    Render(4000);
    DWORD status = 0, play = 0, write = 0;
    b->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, DWORD(DSBSTATUS_PLAYING));
    b->GetCurrentPosition(&play, &write);
    // Positions are in bytes: 4000 mono frames of 2 bytes each.
    EXPECT_EQ(play, 8000u);
    auto out = Render(1000);
    b->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
    // 410 of the 4410 frames were left, so the remaining 590 of this render must be exactly zero,
    // not merely quiet.
    EXPECT_EQ(audio_test::Rms(out, 0, 410, 590), 0.0);

    // The buffer has stopped at its end, and Play() starts it again without an explicit rewind.
    b->Play(0, 0, DSBPLAY_LOOPING);
    out = Render(4410 * 3);
    b->GetStatus(&status);
    // The whole status word is compared here, so no other flag may be set.
    EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
    // The third pass through the buffer is measured: it sounds only if the position wrapped twice.
    // A full tone of amplitude 0.5 has an RMS of about 0.354.
    EXPECT_GT(audio_test::Rms(out, 0, 4410 * 2, 4410), 0.3);
}

TEST_F(OfflineDevice, FrequencyResamplesTheBuffer)
{
    // The source runs at half the output rate, so each of its frames has to last two output
    // frames.
    auto tone = audio_test::Tone(500.0, 0.5, 0.1, 22050, 1); // 2205 frames at 22050 Hz
    IDirectSoundBuffer* b = MakeBuffer(tone, 22050, 1, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
    ASSERT_TRUE(b);
    DWORD frequency = 0;
    b->GetFrequency(&frequency);
    // A buffer whose frequency was never set reports the rate of its format.
    EXPECT_EQ(frequency, 22050u);
    b->Play(0, 0, 0);
    auto out = Render(4500);
    // 0.1 s of sound at any rate: 4410 output frames, then silence.
    EXPECT_GT(audio_test::Rms(out, 0, 4000, 400), 0.3);
    // Starting at 4411 instead of 4410 leaves the resampler one frame of leeway at the end of the
    // sound. The window then runs to the end of the 4500 frames.
    EXPECT_EQ(audio_test::Rms(out, 0, 4411, 89), 0.0);
    // Below DSBFREQUENCY_MIN, which is 100. The next call shows that the buffer still takes a
    // valid rate after the refusal.
    EXPECT_EQ(b->SetFrequency(50), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetFrequency(44100), DS_OK);
    b->Play(0, 0, 0);
    // At 44100 Hz the same 2205 frames pass one for one and the sound lasts half as long, so from
    // frame 2206 on there is silence.
    out = Render(2300);
    EXPECT_EQ(audio_test::Rms(out, 0, 2206, 90), 0.0);
}

// Places come from the scene, whose numbers may run past a float's range: a
// source at infinity, or as far on one side as the listener is on the other,
// gives an infinite distance and a lateral share of infinity over infinity,
// an orientation of huge axes the same. With a listener without rolloff and
// a source without a maximum distance, the gain was zero times infinity:
// NaN, and a NaN voice made the whole mix NaN, so that every sound and the
// music fell silent while it played. Gains stay finite and within full scale.
TEST(MixerLaws, PlacesPastAFloatsRangeGiveFiniteGains)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The cases reach the limit in different ways. 3e38 and -3e38 are both finite, but their
    // difference, 6e38, is past the largest float, about 3.4e38. Axes of 1e30 are finite as well,
    // but their products reach 1e60. The rest put infinity or NaN straight into the position, the
    // axes or the maximum distance.
    struct Case {
        const char* what;
        D3DVECTOR listener, front, top, source;
        float maximum, rolloff;
    } cases[] = {
        { "source at infinity", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { inf, 0, 0 }, 100.0f, 1.0f },
        { "source at minus infinity", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { 0, 0, -inf }, 100.0f, 1.0f },
        { "difference past the range", { -3e38f, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { 3e38f, 0, 0 }, 100.0f, 1.0f },
        { "huge axes", { 0, 0, 0 }, { 0, 0, 1e30f }, { 0, 1e30f, 0 }, { 1, 0, 0 }, 100.0f, 1.0f },
        { "infinite axes", { 0, 0, 0 }, { 0, 0, inf }, { 0, inf, 0 }, { 1, 0, 1 }, 100.0f, 1.0f },
        { "no rolloff, no maximum", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { 0, 0, inf }, inf, 0.0f },
        { "no maximum", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { inf, inf, 0 }, inf, 1.0f },
        { "source not a number", { 0, 0, 0 }, { 0, 0, 1 }, { 0, 1, 0 }, { nan, 0, 0 }, 100.0f, 1.0f },
        { "listener not a number", { nan, nan, nan }, { 0, 0, 1 }, { 0, 1, 0 }, { 1, 0, 0 }, 100.0f, 1.0f },
        { "axes not a number", { 0, 0, 0 }, { nan, 0, 1 }, { 0, nan, 0 }, { 1, 0, 0 }, 100.0f, 1.0f },
    };
    for (const Case& c : cases) {
        DS3DLISTENER l = {};
        l.dwSize = sizeof(l);
        l.vPosition = c.listener;
        l.vOrientFront = c.front;
        l.vOrientTop = c.top;
        l.flDistanceFactor = 1.0f;
        l.flRolloffFactor = c.rolloff;
        DS3DBUFFER s = {};
        s.dwSize = sizeof(s);
        s.vPosition = c.source;
        s.flMinDistance = 1.0f;
        s.flMaxDistance = c.maximum;
        s.dwMode = DS3DMODE_NORMAL;
        // Starting outside the accepted range makes an output that Spatialize() never writes fail
        // the checks.
        float left = -1.0f, right = -1.0f;
        platform::dsound::Spatialize(l, s, &left, &right);
        // Both comparisons are false for NaN, so this one condition rejects NaN, infinities and
        // anything outside 0 to 1.
        EXPECT_TRUE(left >= 0.0f && left <= 1.0f) << c.what << ": " << left;
        EXPECT_TRUE(right >= 0.0f && right <= 1.0f) << c.what << ": " << right;
    }
}

// One 3-D sound placed past a float's range, with no maximum distance and a
// listener without rolloff, leaves the rest of the mix as it was.
TEST_F(OfflineDevice, SoundPlacedPastAFloatsRangeLeavesTheMixAlone)
{
    auto tone = audio_test::Tone(1000.0, 0.5, 0.2, 44100, 1);
    // Both buffers hold the same tone, but only `placed` has 3-D control, so `plain` gives the
    // level the mix must keep.
    IDirectSoundBuffer* plain = MakeBuffer(tone, 44100, 1, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN);
    IDirectSoundBuffer* placed = MakeBuffer(tone, 44100, 1, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D);
    ASSERT_TRUE(plain && placed);
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(placed->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
    const float inf = std::numeric_limits<float>::infinity();
    // Together these three calls set up the case of the comment above: an infinite distance that
    // no maximum limits, with a rolloff of zero to multiply it.
    EXPECT_EQ(b3->SetPosition(inf, 0.0f, 0.0f, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(b3->SetMaxDistance(inf, DS3D_IMMEDIATE), DS_OK);
    EXPECT_EQ(listener->SetRolloffFactor(0.0f, DS3D_IMMEDIATE), DS_OK);
    plain->Play(0, 0, DSBPLAY_LOOPING);
    placed->Play(0, 0, DSBPLAY_LOOPING);
    // 4410 frames are the first half of the 0.2 s tone.
    auto out = Render(4410);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
    // The plain tone on each side, and the far one at most at full level.
    const double level = 0.5 / std::sqrt(2.0);
    // The lower bound is the plain tone alone, about 0.354. The upper one is twice that, about
    // 0.707, which two equal tones in step reach if the placed one plays at full gain.
    for (int side = 0; side < 2; ++side) {
        EXPECT_GT(audio_test::Rms(out, side, 0, 4410), level - 0.01) << side;
        EXPECT_LT(audio_test::Rms(out, side, 0, 4410), 2 * level + 0.01) << side;
    }
    // QueryInterface gave a reference of its own. The fixture releases just the buffer's, so this
    // one goes here.
    b3->Release();
}

TEST_F(OfflineDevice, SourceToTheListenersRightIsLouderOnTheRight)
{
    auto tone = audio_test::Tone(1000.0, 0.5, 0.2, 44100, 1);
    IDirectSoundBuffer* b = MakeBuffer(tone, 44100, 1, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D);
    ASSERT_TRUE(b);
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
    // Almost directly to the right: 3 of a distance of about 3.04 is sideways, hence the wide
    // margin of four to one between the sides.
    b3->SetPosition(3.0f, 0.0f, 0.5f, DS3D_IMMEDIATE);
    b->Play(0, 0, DSBPLAY_LOOPING);
    auto out = Render(4410);
    EXPECT_GT(audio_test::Rms(out, 1, 0, 4410), 4.0 * audio_test::Rms(out, 0, 0, 4410));
    // The listener turns round: the source is now on its left.
    listener->SetOrientation(0, 0, -1, 0, 1, 0, DS3D_IMMEDIATE);
    // The looping buffer plays on while the listener turns, and this render continues from where
    // the last one stopped.
    out = Render(4410);
    EXPECT_GT(audio_test::Rms(out, 0, 0, 4410), 4.0 * audio_test::Rms(out, 1, 0, 4410));
    b3->Release();
}

// Formats beyond 8 and 16-bit PCM in mono and stereo: each holds the same
// frame throughout, and the mix shows how its channels reach the two sides.
WAVEFORMATEXTENSIBLE Extensible(int channels, int bits, int validBits, DWORD mask, WORD subTag)
{
    WAVEFORMATEXTENSIBLE x = {};
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.nChannels = WORD(channels);
    x.Format.nSamplesPerSec = 44100;
    x.Format.wBitsPerSample = WORD(bits);
    x.Format.nBlockAlign = WORD(channels * bits / 8);
    x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * 44100u;
    // The size of what follows WAVEFORMATEX: 2 bytes of valid bits, 4 of channel mask and 16 of
    // sub-format GUID.
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = WORD(validBits);
    x.dwChannelMask = mask;
    // The first field of the sub-format GUID carries the ordinary format tag, so PCM and float
    // differ in that field alone.
    x.SubFormat = { subTag, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
    return x;
}

// Builds an ordinary format in the larger structure so that one table can hold both kinds. With
// cbSize 0 only the WAVEFORMATEX part counts, and the fields behind it are leftovers from
// Extensible().
WAVEFORMATEXTENSIBLE Plain(WORD tag, int channels, int bits)
{
    WAVEFORMATEXTENSIBLE x = Extensible(channels, bits, bits, 0, tag);
    x.Format.wFormatTag = tag;
    x.Format.cbSize = 0;
    return x;
}

// Packs each value into its low three bytes, lowest first. A negative value keeps its sign in the
// top byte: -0x200000 becomes 00 00 E0.
std::string Frame24(std::initializer_list<int32_t> values)
{
    std::string out;
    for (int32_t v : values)
        out += { char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF) };
    return out;
}

// T fixes the width of each sample, so callers name it: a bare list of integers would be packed as
// int, four bytes each.
template <class T> std::string Frame(std::initializer_list<T> values)
{
    std::string out;
    for (T v : values)
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

TEST_F(OfflineDevice, FormatsBeyondSixteenBitStereoAreDownMixed)
{
    // 1 / √2, that is -3 dB, the weight of the centre and back channels beside a front channel's
    // 1.
    const float half = 0.70710678f;
    const float surround = 1.0f + 2.0f * half; // front, centre and back on one side
    // Each side is divided by the sum of its weights, so all channels at full scale together still
    // reach just 1. In 5.1 that sum is 2.414: 16384 is 0.5, so front left alone gives 0.5 / 2.414
    // = 0.207 and the centre 0.146 on each side. Three channels have no back pair and divide by
    // 1.707. The low-frequency channel is left out. 8-bit samples are unsigned around 0x80, so
    // 0xC0 is 0.5 and 0x40 is -0.5.
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        std::string frame;
        float left, right;
    } cases[] = {
        { "24-bit stereo", Plain(WAVE_FORMAT_PCM, 2, 24), Frame24({ 0x400000, -0x200000 }), 0.5f, -0.25f },
        { "32-bit mono", Plain(WAVE_FORMAT_PCM, 1, 32), Frame<int32_t>({ 0x40000000 }), 0.5f, 0.5f },
        { "float stereo", Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 32), Frame<float>({ 0.25f, 0.75f }), 0.25f, 0.75f },
        { "float beyond full scale", Plain(WAVE_FORMAT_IEEE_FLOAT, 1, 32), Frame<float>({ 7.0f }), 1.0f, 1.0f },
        { "8-bit stereo", Plain(WAVE_FORMAT_PCM, 2, 8), Frame<uint8_t>({ 0xC0, 0x40 }), 0.5f, -0.5f },
        { "extensible 24 in 32 bits", Extensible(2, 32, 24, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT, WAVE_FORMAT_PCM),
            Frame<int32_t>({ 0x20000000, 0x40000000 }), 0.25f, 0.5f },
        { "extensible float centre", Extensible(1, 32, 32, SPEAKER_FRONT_CENTER, WAVE_FORMAT_IEEE_FLOAT),
            Frame<float>({ 0.5f }), 0.5f, 0.5f },
        { "extensible left only", Extensible(1, 16, 16, SPEAKER_FRONT_LEFT, WAVE_FORMAT_PCM), Frame<int16_t>({ 16384 }),
            0.5f, 0.0f },
        { "5.1, front left", Plain(WAVE_FORMAT_PCM, 6, 16), Frame<int16_t>({ 16384, 0, 0, 0, 0, 0 }), 0.5f / surround,
            0.0f },
        { "5.1, centre", Plain(WAVE_FORMAT_PCM, 6, 16), Frame<int16_t>({ 0, 0, 16384, 0, 0, 0 }),
            0.5f * half / surround, 0.5f * half / surround },
        { "5.1, low frequency", Plain(WAVE_FORMAT_PCM, 6, 16), Frame<int16_t>({ 0, 0, 0, 16384, 0, 0 }), 0.0f, 0.0f },
        { "5.1, back right", Plain(WAVE_FORMAT_PCM, 6, 16), Frame<int16_t>({ 0, 0, 0, 0, 0, 16384 }), 0.0f,
            0.5f * half / surround },
        { "three channels, centre", Plain(WAVE_FORMAT_PCM, 3, 16), Frame<int16_t>({ 0, 0, 16384 }),
            0.5f * half / (1.0f + half), 0.5f * half / (1.0f + half) },
    };
    for (const Case& c : cases) {
        std::string data;
        // 64 equal frames outlast the 16 rendered below, so the output is a constant level and one
        // frame is enough to check.
        for (int i = 0; i < 64; ++i)
            data += c.frame;
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof(desc);
        desc.dwBufferBytes = DWORD(data.size());
        // The description wants a non-const WAVEFORMATEX pointer. It points at the head of the
        // larger structure, and the tag and cbSize say whether more follows.
        desc.lpwfxFormat = const_cast<WAVEFORMATEX*>(&c.format.Format);
        IDirectSoundBuffer* b = nullptr;
        ASSERT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK) << c.what;
        void* p = nullptr;
        DWORD n = 0;
        ASSERT_EQ(b->Lock(0, desc.dwBufferBytes, &p, &n, nullptr, nullptr, 0), DS_OK);
        std::memcpy(p, data.data(), n);
        b->Unlock(p, n, nullptr, 0);
        // The format comes back as it was given, the extensible part too.
        WAVEFORMATEXTENSIBLE back = {};
        DWORD written = 0;
        ASSERT_EQ(b->GetFormat(&back.Format, sizeof back, &written), DS_OK);
        EXPECT_EQ(written, sizeof(WAVEFORMATEX) + c.format.Format.cbSize) << c.what;
        // Only the bytes reported as written are compared, so the leftover fields of a Plain()
        // format do not matter.
        EXPECT_EQ(std::memcmp(&back, &c.format, written), 0) << c.what;
        ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
        std::vector<float> out = Render(16);
        // Indices 20 and 21 are the left and right samples of frame 10, well inside the 16
        // rendered.
        EXPECT_NEAR(out[20], c.left, 1e-3) << c.what;
        EXPECT_NEAR(out[21], c.right, 1e-3) << c.what;
        // This buffer is not in `buffers`, and with 48 frames still to play it would sound into
        // the next case.
        b->Release();
    }
}

TEST_F(OfflineDevice, ExtensibleFormatsThatDirectSoundRefuses)
{
    // Valid in everything but cbSize, which is 2 bytes short of the 22 the extensible part needs,
    // so the refusal can come from that alone.
    WAVEFORMATEXTENSIBLE shortExtra = Extensible(2, 16, 16, 3, WAVE_FORMAT_PCM);
    shortExtra.Format.cbSize = 20;
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
    } cases[] = {
        { "compressed sub-format", Extensible(2, 16, 16, 3, 2) },
        { "valid bits beyond the container", Extensible(2, 16, 20, 3, WAVE_FORMAT_PCM) },
        { "extra part too short", shortExtra },
        { "nine channels", Plain(WAVE_FORMAT_PCM, 9, 16) },
        { "float of 64 bits", Plain(WAVE_FORMAT_IEEE_FLOAT, 2, 64) },
    };
    for (const Case& c : cases) {
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof(desc);
        // An ordinary size, so that the format is the reason for the refusal and the error is
        // DSERR_BADFORMAT.
        desc.dwBufferBytes = 4096;
        desc.lpwfxFormat = const_cast<WAVEFORMATEX*>(&c.format.Format);
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DSERR_BADFORMAT) << c.what;
        EXPECT_EQ(b, nullptr) << c.what;
    }
}

TEST_F(OfflineDevice, BuffersThatDirectSoundRefuses)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 176400;
    // Every case varies one valid 16-bit stereo format. A 3-D buffer must be mono, so the stereo
    // one is refused as a bad parameter, not as a bad format. The last case must succeed, which
    // shows that the common values are not what the others are refused for.
    struct Case {
        const char* what;
        DWORD flags;
        DWORD bytes;
        WORD tag;
        WORD bits;
        HRESULT expected;
    } cases[] = {
        { "stereo 3-D", DSBCAPS_CTRL3D, 4000, WAVE_FORMAT_PCM, 16, DSERR_INVALIDPARAM },
        { "no bytes", 0, 0, WAVE_FORMAT_PCM, 16, DSERR_INVALIDPARAM },
        { "compressed", 0, 4000, 2, 16, DSERR_BADFORMAT },
        { "12 bits", 0, 4000, WAVE_FORMAT_PCM, 12, DSERR_BADFORMAT },
        { "float of 16 bits", 0, 4000, WAVE_FORMAT_IEEE_FLOAT, 16, DSERR_BADFORMAT },
        { "ordinary", DSBCAPS_CTRLVOLUME, 4000, WAVE_FORMAT_PCM, 16, DS_OK },
    };
    for (const Case& c : cases) {
        WAVEFORMATEX g = f;
        g.wFormatTag = c.tag;
        g.wBitsPerSample = c.bits;
        // Recomputed for each case so that the block size matches the bits: 12-bit stereo gets 3
        // bytes. The refusal then comes from the sample size, not from a mismatch.
        g.nBlockAlign = WORD(g.nChannels * c.bits / 8);
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = c.flags;
        desc.dwBufferBytes = c.bytes;
        desc.lpwfxFormat = &g;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << c.what;
        // A buffer comes back exactly when the call succeeds; a refused call leaves the pointer
        // null.
        EXPECT_EQ(b != nullptr, c.expected == DS_OK) << c.what;
        if (b)
            b->Release();
    }
}

// A duplicate plays its original's samples on its own: they share the
// samples (a write through one is heard through the other), not the play
// state, and the samples outlive the original.
TEST_F(OfflineDevice, DuplicateSharesTheSamplesAndPlaysOnItsOwn)
{
    auto tone = audio_test::Tone(500.0, 0.5, 0.1, 44100, 1);
    IDirectSoundBuffer* original = MakeBuffer(tone, 44100, 1, DSBCAPS_CTRLVOLUME);
    ASSERT_TRUE(original);
    IDirectSoundBuffer* copy = nullptr;
    ASSERT_EQ(device->DuplicateSoundBuffer(original, &copy), DS_OK);
    ASSERT_TRUE(copy);
    DSBCAPS caps = {};
    caps.dwSize = sizeof(DSBCAPS);
    ASSERT_EQ(copy->GetCaps(&caps), DS_OK);
    // A duplicate reports the full size of the shared samples: 4410 samples, 8820 bytes.
    EXPECT_EQ(caps.dwBufferBytes, DWORD(tone.size() * 2));
    ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
    DWORD status = 0;
    original->GetStatus(&status);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
    // The original is stopped, so the sound in this render can come only from the copy.
    EXPECT_GT(audio_test::Rms(Render(2000), 0, 0, 2000), 0.3);
    copy->Stop();

    // Silence written through the original is what the copy plays.
    void* p1 = nullptr;
    DWORD n1 = 0;
    // DSBLOCK_ENTIREBUFFER makes the byte count irrelevant, hence the 0; n1 receives the real
    // size.
    ASSERT_EQ(original->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    std::memset(p1, 0, n1);
    ASSERT_EQ(original->Unlock(p1, n1, nullptr, 0), DS_OK);
    // Taken out of the list before the release, or TearDown() would release it a second time.
    buffers.erase(std::find(buffers.begin(), buffers.end(), original));
    original->Release();
    // Stop() leaves the position where it was, 2000 frames in, so the copy is rewound to play from
    // the start.
    ASSERT_EQ(copy->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(copy->Play(0, 0, 0), DS_OK);
    // Exactly zero: the copy, which was never written to itself, plays the silence written through
    // the original after that has been released.
    EXPECT_EQ(audio_test::Rms(Render(2000), 0, 0, 2000), 0.0);
    copy->Release();

    IDirectSoundBuffer* none = nullptr;
    EXPECT_EQ(device->DuplicateSoundBuffer(nullptr, &none), DSERR_INVALIDPARAM);
    // The primary buffer is a valid pointer but cannot be duplicated, so the error differs from
    // the one for null. Neither failure may set `none`.
    EXPECT_EQ(device->DuplicateSoundBuffer(primary, &none), DSERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
}

TEST_F(OfflineDevice, LockAcrossTheEndGivesTwoRegions)
{
    // 1000 mono samples make 2000 bytes, the size that the offsets below refer to.
    std::vector<int16_t> silence(1000, 0);
    IDirectSoundBuffer* b = MakeBuffer(silence, 44100, 1, DSBCAPS_CTRLVOLUME);
    ASSERT_TRUE(b);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // From byte 1800 there are 200 bytes to the end, and the other 200 of the 400 continue at byte
    // 0.
    ASSERT_EQ(b->Lock(1800, 400, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 200u);
    EXPECT_EQ(n2, 200u);
    std::memset(p1, 0x11, n1);
    std::memset(p2, 0x22, n2);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    // Reading the buffer back as one region shows where the two parts went: 0x22 at the start,
    // 0x11 at the end, and untouched silence from byte 200 on.
    ASSERT_EQ(b->Lock(0, 2000, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    auto* bytes = static_cast<unsigned char*>(p1);
    EXPECT_EQ(bytes[0], 0x22);
    EXPECT_EQ(bytes[199], 0x22);
    EXPECT_EQ(bytes[200], 0x00);
    EXPECT_EQ(bytes[1800], 0x11);
    EXPECT_EQ(bytes[1999], 0x11);
    b->Unlock(p1, n1, nullptr, 0);
    // A region that would run past the end needs the second pointer.
    EXPECT_EQ(b->Lock(1800, 400, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // Offsets run from 0 to 1999, so 2000 is already outside. It is refused and not wrapped to the
    // start, even with both pointers given.
    EXPECT_EQ(b->Lock(2000, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
}

// The bytes malloc has handed out and not had back.
size_t HeapInUse()
{
    // glibc counts blocks from its arenas in uordblks and blocks mapped on their own in hblkhd. A
    // large allocation may land in either, so the sum is needed.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST_F(OfflineDevice, LockCopyGoesAtUnlock)
{
#if defined(__SANITIZE_ADDRESS__)
    // With the sanitizer's allocator in place, mallinfo2() does not describe the heap the buffers
    // come from.
    GTEST_SKIP() << "the address sanitizer keeps its own heap";
#endif
    // A sound as a loader fills it: the whole buffer locked at once. What
    // stays is the buffer's own bytes and nothing beside them.
    constexpr size_t kSamples = 2 * 1024 * 1024, kBytes = kSamples * 2, kSlack = 64 * 1024;
    // Allocated before the first reading, so this vector is part of `before` and does not count
    // against the buffer.
    const std::vector<int16_t> silence(kSamples, 0);
    const size_t before = HeapInUse();
    IDirectSoundBuffer* b = MakeBuffer(silence, 44100, 2, DSBCAPS_CTRLVOLUME);
    ASSERT_TRUE(b);
    // MakeBuffer() has itself locked and unlocked the whole buffer, so one 4 MiB block may remain,
    // with 64 KiB of slack for small allocations, but not a second copy.
    EXPECT_LT(HeapInUse(), before + kBytes + kSlack);
    void* p1 = nullptr;
    DWORD n1 = 0;
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    ASSERT_EQ(n1, kBytes);
    // While the lock is held the heap carries both the buffer and a copy of the locked region, 8
    // MiB in all. Without this check the later limit could pass simply because no copy was ever
    // made.
    EXPECT_GE(HeapInUse(), before + 2 * kBytes);
    std::memset(p1, 0x5A, n1);
    ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
    EXPECT_LT(HeapInUse(), before + kBytes + kSlack);
    // What was written stays in the buffer.
    ASSERT_EQ(b->Lock(n1 - 4, 4, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    // The last of the four bytes locked at the end of the buffer, so the copy was written back
    // over its full length before it was freed.
    EXPECT_EQ(static_cast<const unsigned char*>(p1)[3], 0x5A);
    EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
}

TEST_F(OfflineDevice, DeviceCapsAndSpeakers)
{
    DSCAPS caps = {};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(device->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwMinSecondarySampleRate, DWORD(DSBFREQUENCY_MIN));
    EXPECT_EQ(caps.dwMaxSecondarySampleRate, DWORD(DSBFREQUENCY_MAX));
    DWORD speakers = 0;
    ASSERT_EQ(device->GetSpeakerConfig(&speakers), DS_OK);
    // The speaker value may carry a geometry in its upper bits; the macro leaves just the
    // configuration to compare.
    EXPECT_EQ(DSSPEAKER_CONFIG(speakers), DSSPEAKER_STEREO);
    // A listener that no test has touched must have the defaults: a distance factor of 1 and a
    // front along +z.
    DS3DLISTENER params = {};
    params.dwSize = sizeof(params);
    ASSERT_EQ(listener->GetAllParameters(&params), DS_OK);
    EXPECT_EQ(params.flDistanceFactor, 1.0f);
    EXPECT_EQ(params.vOrientFront.z, 1.0f);
}

// A plain TEST and not the fixture, whose SetUp() switches the mixer offline and requires creation
// to succeed. Here creation has to go through a real output in order to fail.
TEST(DirectSoundWithoutOutput, CreateFailsWithNoDriver)
{
    // No such audio driver: SDL cannot open an output.
    setenv("SDL_AUDIODRIVER", "none-such-driver", 1);
    IDirectSound8* device = nullptr;
    EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
    // A failed creation must leave the caller's pointer null.
    EXPECT_EQ(device, nullptr);
}

} // namespace
