// The mixer's cost per second of audio (16 3-D voices and one music
// stream; goal: under 2 % of one core, i.e. under 20 ms per second of
// sound) and the OGG reader's decoding throughput.
#include "audio_files.h"
#include "dsound/mixer.h"

#include <Engine/Sound.h>
#include <Engine/SoundReaders.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

using platform::audio::Mixer;

// Needs g_pDS, so InitDirectSound must have run before. The buffer comes back with one reference,
// which the caller has to release.
IDirectSoundBuffer* MakeBuffer(const std::vector<int16_t>& samples, int rate, int channels, DWORD flags)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = WORD(channels);
    f.nSamplesPerSec = DWORD(rate);
    f.wBitsPerSample = 16;
    // One frame holds a 16-bit sample for each channel: 4 bytes in stereo, which at 44,100 Hz
    // makes 176,400 bytes per second.
    f.nBlockAlign = WORD(2 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = flags;
    desc.dwBufferBytes = DWORD(samples.size() * 2);
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    g_pDS->CreateSoundBuffer(&desc, &b, nullptr);
    void* p = nullptr;
    DWORD n = 0;
    // Locking the whole buffer from offset 0 can't wrap round its end, so no second region is
    // asked for.
    b->Lock(0, desc.dwBufferBytes, &p, &n, nullptr, nullptr, 0);
    std::memcpy(p, samples.data(), n);
    b->Unlock(p, n, nullptr, 0);
    return b;
}

void MixerSecondOfAudio(benchmark::State& state)
{
    // The mixer is one shared instance, so the offline mode is set before the device starts and
    // taken back at the end.
    Mixer::Instance().SetOffline(true);
    InitDirectSound(nullptr);
    std::mt19937 random(1);
    std::vector<IDirectSoundBuffer*> buffers;
    auto engine = audio_test::Noise(0.3, 2.0, 22050, 1, 2);
    for (int i = 0; i < 16; ++i) {
        IDirectSoundBuffer* b
            = MakeBuffer(engine, 22050, 1, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY);
        IDirectSound3DBuffer* b3 = nullptr;
        b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3));
        b3->SetPosition(float(random() % 200) - 100.0f, 5.0f, float(random() % 200) - 100.0f, DS3D_IMMEDIATE);
        // Drops only the reference that QueryInterface added; the buffer lives on through b.
        b3->Release();
        b->SetFrequency(18000 + DWORD(random() % 12000)); // engine pitch: resampled
        b->Play(0, 0, DSBPLAY_LOOPING);
        buffers.push_back(b);
    }
    // The music: a three-second stereo ring at the output rate.
    IDirectSoundBuffer* music = MakeBuffer(audio_test::Noise(0.3, 3.0, 44100, 2, 3), 44100, 2, DSBCAPS_CTRLVOLUME);
    music->Play(0, 0, DSBPLAY_LOOPING);
    buffers.push_back(music);

    // Room for 44,100 stereo frames, one second of sound. Each iteration renders just that, so
    // iterations per second equal seconds of audio per second.
    std::vector<float> out(2 * 44100);
    for (auto _ : state) {
        Mixer::Instance().Render(out.data(), 44100);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["seconds_of_audio_per_second"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The buffers go before the device that made them.
    for (IDirectSoundBuffer* b : buffers)
        b->Release();
    ReleaseDirectSound();
    Mixer::Instance().SetOffline(false);
}
BENCHMARK(MixerSecondOfAudio)->Unit(benchmark::kMillisecond);

void OggDecode(benchmark::State& state)
{
    std::string path = audio_test::MakeTempFolder() + "/music.ogg";
    audio_test::WriteOgg(path, audio_test::Noise(0.4, 5.0, 44100, 2, 4), 44100, 2);
    COggSoundRead reader;
    reader.Open(0, path.c_str());
    std::vector<BYTE> chunk(40960);
    size_t bytes = 0;
    for (auto _ : state) {
        // Every pass decodes the whole file again, which relies on Reset going back to its start.
        // A read of zero bytes or a failure ends the pass.
        reader.Reset();
        unsigned n = 0;
        while (SUCCEEDED(reader.Read(40960, chunk.data(), &n)) && n > 0)
            bytes += n;
    }
    state.SetBytesProcessed(int64_t(bytes));
    // All bytes decoded over all passes, divided by the bytes in a second of sound, give the
    // seconds of audio decoded.
    state.counters["seconds_of_audio_per_second"]
        = benchmark::Counter(double(bytes) / reader.GetFormat().nAvgBytesPerSec, benchmark::Counter::kIsRate);
}
BENCHMARK(OggDecode)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
