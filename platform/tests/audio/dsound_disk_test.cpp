// DirectSound through SDL's disk audio driver: the mixed output goes to a
// file at real-time pace, and the tests measure the file.
#include "audio_files.h"

#include <dsound.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

// There is no TearDown: Finish() gives up the COM references that SetUp() takes. A test therefore
// releases its own buffers, calls Finish() once, and leaves device, primary and listener alone
// afterwards.
class DiskOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        file = audio_test::MakeTempFolder() + "/output.raw";
        // Set before the device is created, because the disk driver takes its output path from the
        // environment when it opens.
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
        ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof(desc);
        // The listener is an interface of the primary buffer and is there only if that buffer is
        // made with DSBCAPS_CTRL3D. A primary buffer is described without a size or a format.
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        ASSERT_EQ(device->CreateSoundBuffer(&desc, &primary, nullptr), DS_OK);
        ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
    }

    // Makes a mono 16-bit buffer holding half a second of tone: 22050 samples, 44100 bytes. The
    // caller owns the reference.
    IDirectSoundBuffer* Tone(DWORD flags)
    {
        auto tone = audio_test::Tone(1000.0, 0.5, 0.5, 44100, 1);
        WAVEFORMATEX f = {};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = 1;
        f.nSamplesPerSec = 44100;
        f.wBitsPerSample = 16;
        f.nBlockAlign = 2;
        f.nAvgBytesPerSec = 88200;
        DSBUFFERDESC desc = {};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = flags;
        desc.dwBufferBytes = DWORD(tone.size() * 2);
        desc.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
        void* p = nullptr;
        DWORD n = 0;
        // A lock from offset 0 over the whole length cannot wrap, so the second region is left
        // out.
        b->Lock(0, desc.dwBufferBytes, &p, &n, nullptr, nullptr, 0);
        std::memcpy(p, tone.data(), n);
        b->Unlock(p, n, nullptr, 0);
        return b;
    }

    // Closes the output and reads what the driver wrote (16-bit stereo).
    std::vector<int16_t> Finish()
    {
        listener->Release();
        primary->Release();
        device->Release();
        std::string bytes = audio_test::ReadFile(file);
        // The halving rounds down, so an odd last byte is dropped.
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    // The stretch of the output where the sound plays.
    static std::pair<size_t, size_t> Loud(const std::vector<int16_t>& s)
    {
        // Silence gives { frames, 0 } and an empty file { 0, 0 }, so callers must check last >
        // first before they subtract: the values are unsigned and would wrap. `last` is the index
        // of the last loud frame, not one past it.
        size_t frames = s.size() / 2, first = frames, last = 0;
        // Only the outermost loud frames count, so the quiet samples at each zero crossing inside
        // the tone do not split the stretch.
        for (size_t i = 0; i < frames; ++i)
            if (std::abs(s[2 * i]) > 100 || std::abs(s[2 * i + 1]) > 100) {
                first = std::min(first, i);
                last = i;
            }
        return { first, last };
    }

    // Waits until the file holds `frames` of the sound. The driver writes at
    // real-time pace from a thread of its own, which a loaded machine can
    // hold back: the test waits for the output rather than a time. An error
    // after a generous deadline.
    void WaitForSound(size_t frames) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::string bytes = audio_test::ReadFile(file);
            std::vector<int16_t> samples(bytes.size() / 2);
            if (!samples.empty())
                std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
            auto [first, last] = Loud(samples);
            if (last > first && last - first >= frames)
                return;
            // Checked after the measurement, so the file is read at least once and sound that
            // arrives late still counts.
            if (std::chrono::steady_clock::now() > deadline) {
                // A non-fatal failure: the test goes on to release its buffer and call Finish().
                ADD_FAILURE() << "the output holds " << (last > first ? last - first : 0) << " of " << frames
                              << " frames of sound";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string file;
    IDirectSound8* device = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;
};

TEST_F(DiskOutput, ToneAtASetVolumeHasTheExpectedLevel)
{
    IDirectSoundBuffer* b = Tone(DSBCAPS_CTRLVOLUME);
    b->SetVolume(-600);
    // Looping keeps the half-second tone sounding however long the wait takes.
    b->Play(0, 0, DSBPLAY_LOOPING);
    WaitForSound(13230); // 0.3 s
    b->Release();
    auto out = Finish();
    auto [first, last] = Loud(out);
    ASSERT_GT(last, first + 8820) << "less than 0.2 s of sound in the file";
    // A sine of amplitude 0.5 has an RMS of 0.3536, and -600 is -6 dB, a factor of 0.5012, which
    // gives about 0.177.
    const double expected = 0.5 / std::sqrt(2.0) * std::pow(10.0, -600.0 / 2000.0);
    // The measured window lies well inside the stretch, away from its edges. For a stretch of
    // 13230 frames, count is 6615, so the window starts 1653 frames in and runs for 3307.
    size_t count = (last - first) / 2;
    EXPECT_NEAR(audio_test::Rms(out, 0, first + count / 4, count / 2), expected, expected * 0.02);
    EXPECT_NEAR(audio_test::Rms(out, 1, first + count / 4, count / 2), expected, expected * 0.02);
}

TEST_F(DiskOutput, SourceToTheListenersRightIsLouderOnTheRight)
{
    IDirectSoundBuffer* b = Tone(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D);
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
    // Neither object is at the origin: relative to the listener the source is 2 to the right and 1
    // ahead, so the result depends on both positions being applied.
    listener->SetPosition(10.0f, 0.0f, 10.0f, DS3D_IMMEDIATE);
    b3->SetPosition(12.0f, 0.0f, 11.0f, DS3D_IMMEDIATE);
    b->Play(0, 0, DSBPLAY_LOOPING);
    WaitForSound(8820); // 0.2 s
    b3->Release();
    b->Release();
    auto out = Finish();
    auto [first, last] = Loud(out);
    ASSERT_GT(last, first + 4410);
    double left = audio_test::Rms(out, 0, first, last - first);
    double right = audio_test::Rms(out, 1, first, last - first);
    EXPECT_GT(right, 2.0 * left);
}

} // namespace
