// The engine loops and the built-in music, decoded by the engine's own OGG
// reader as the show decodes them, and measured: format, length, the loops'
// joins, levels, and what the sound holds.
#include "asset_files.h"
#include "audio.h"
#include "private_folder.h"

#include "Engine/Log.h"
#include "Engine/Sound.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundReaders.h"
#include "dsound/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

using namespace content_test;

namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kMusic = "agriculturial airplane_007.ogg";

struct Decoded {
    WAVEFORMATEX format {};
    unsigned announced = 0; // the reader's size in bytes before reading
    std::vector<std::int16_t> samples; // interleaved
    std::string log; // what the reader logged
    size_t Frames() const { return format.nChannels ? samples.size() / format.nChannels : 0; }
    double Seconds() const { return format.nSamplesPerSec ? double(Frames()) / format.nSamplesPerSec : 0.0; }
    std::int16_t At(size_t frame, int channel = 0) const { return samples[frame * format.nChannels + channel]; }
};

// A file through COggSoundRead: with no resource of that name in this test
// program, the reader opens the file.
Decoded DecodeWithEngine(const std::string& path)
{
    Decoded d;
    const size_t logBefore = g_Log.GetText().size();
    COggSoundRead reader;
    if (reader.Open(0, path.c_str()) == 0) {
        d.format = reader.GetFormat();
        d.announced = reader.GetSize();
        std::vector<BYTE> bytes(d.announced + 4096);
        unsigned read = 0;
        if (reader.Read(unsigned(bytes.size()), bytes.data(), &read) == 0) {
            d.samples.resize(read / 2);
            std::memcpy(d.samples.data(), bytes.data(), d.samples.size() * 2);
        }
        reader.Close();
    }
    d.log = g_Log.GetText().substr(logBefore);
    return d;
}

const Decoded& Baked(const std::string& name)
{
    static std::map<std::string, Decoded> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(name, DecodeWithEngine(ContentPath(name))).first;
    return it->second;
}

// Power per frequency bin of the channels' mean over `size` frames from
// `first` (Hann window); bin k is k * rate / size Hz.
std::vector<double> PowerSpectrum(const Decoded& d, size_t first, size_t size)
{
    std::vector<std::complex<double>> bins(size);
    for (size_t i = 0; i < size; ++i) {
        double v = 0.0;
        for (int c = 0; c < d.format.nChannels; ++c)
            v += first + i < d.Frames() ? d.At(first + i, c) : 0;
        bins[i] = v / d.format.nChannels / 32768.0 * (0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(size)));
    }
    content::Fft(bins);
    std::vector<double> power(size / 2);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm(bins[k]);
    return power;
}

// Shares of the power in octave bands from 31 Hz up, the whole sound
// averaged; printed so a person can read how the sound is balanced.
std::vector<double> OctaveShares(const Decoded& d, const std::string& name)
{
    constexpr size_t kSize = 8192;
    std::vector<double> total(kSize / 2, 0.0);
    for (size_t at = 0; at + kSize <= d.Frames(); at += kSize / 2) {
        const std::vector<double> p = PowerSpectrum(d, at, kSize);
        for (size_t k = 0; k < p.size(); ++k)
            total[k] += p[k];
    }
    std::vector<double> bands(10, 0.0); // 31, 63, 125, ... 16 000 Hz
    double sum = 0.0;
    for (size_t k = 1; k < total.size(); ++k) {
        const double hz = double(k) * d.format.nSamplesPerSec / kSize;
        const int band = std::clamp(int(std::floor(std::log2(hz / 22.0))), 0, 9);
        bands[band] += total[k];
        sum += total[k];
    }
    std::printf("%s, power by octave (Hz: %%):", name.c_str());
    for (int b = 0; b < 10; ++b) {
        bands[b] /= sum > 0 ? sum : 1.0;
        std::printf(" %d: %.1f", int(31.25 * std::pow(2.0, b)), bands[b] * 100.0);
    }
    std::printf("\n");
    return bands;
}

double Share(const std::vector<double>& bands, int firstBand, int lastBand)
{
    double s = 0.0;
    for (int b = firstBand; b <= lastBand; ++b)
        s += bands[b];
    return s;
}

struct Levels {
    int peak = 0;
    size_t atFullScale = 0;
    double rms = 0.0; // full scale 1
};

Levels Measure(const Decoded& d, size_t firstFrame, size_t frames)
{
    Levels l;
    double sum = 0.0;
    const size_t end = std::min(d.Frames(), firstFrame + frames) * d.format.nChannels;
    for (size_t i = firstFrame * d.format.nChannels; i < end; ++i) {
        const int v = std::abs(int(d.samples[i]));
        l.peak = std::max(l.peak, v);
        l.atFullScale += v >= 32767;
        sum += double(d.samples[i]) * d.samples[i];
    }
    const size_t n = end - std::min(end, firstFrame * d.format.nChannels);
    l.rms = n ? std::sqrt(sum / double(n)) / 32768.0 : 0.0;
    return l;
}

double Db(double v)
{
    return 20.0 * std::log10(std::max(v, 1e-9));
}

// ---- The engine loops ------------------------------------------------------

struct LoopCase {
    const char* name;
    const char* file;
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

const LoopCase kLoops[] = {
    { "outside", "outside_loop.ogg" },
    { "cockpit", "inside_loop.ogg" },
};

// The spectra below come from the generator's transform: it agrees with
// the transform's definition, summed directly, on a signal of three tones,
// an offset and noise.
TEST(Spectrum, TransformAgreesWithTheDirectSum)
{
    constexpr size_t kSize = 64;
    std::vector<std::complex<double>> signal(kSize);
    unsigned seed = 12345;
    for (size_t n = 0; n < kSize; ++n) {
        seed = seed * 1103515245u + 12345u;
        const double noise = double(seed >> 16 & 0x7FFF) / 32768.0 - 0.5;
        signal[n] = { 0.3 + std::sin(2 * kPi * 5 * double(n) / kSize) + 0.5 * std::cos(2 * kPi * 17 * double(n) / kSize)
                + 0.1 * noise,
            0.25 * std::sin(2 * kPi * 9 * double(n) / kSize) };
    }
    std::vector<std::complex<double>> fast = signal;
    content::Fft(fast);
    for (size_t k = 0; k < kSize; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t n = 0; n < kSize; ++n)
            sum += signal[n] * std::polar(1.0, -2 * kPi * double(k * n % kSize) / double(kSize));
        EXPECT_NEAR(fast[k].real(), sum.real(), 1e-9) << "bin " << k;
        EXPECT_NEAR(fast[k].imag(), sum.imag(), 1e-9) << "bin " << k;
    }
}

class EngineLoop : public testing::TestWithParam<LoopCase> { };

// The show decodes each loop whole into a 3-D buffer: DirectSound makes
// those only for one channel.
TEST_P(EngineLoop, DecodesWholeAsMono)
{
    const Decoded& d = Baked(GetParam().file);
    EXPECT_EQ(d.log, "");
    EXPECT_EQ(d.format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(d.format.nChannels, 1);
    EXPECT_EQ(d.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(d.format.wBitsPerSample, 16);
    EXPECT_EQ(d.samples.size() * 2, d.announced) << "the stream's length and its decoded samples disagree";
    EXPECT_GE(d.Seconds(), 2.0);
    EXPECT_LE(d.Seconds(), 10.0);
}

// Played in a loop, the last sample leads into the first: the step there
// must be one the loop itself takes often, not a click. The step at the
// join is compared with the loop's own steps, and so is the bend (second
// difference) on both sides of it.
TEST_P(EngineLoop, JoinsWithoutAClick)
{
    const Decoded& d = Baked(GetParam().file);
    const size_t n = d.Frames();
    ASSERT_GT(n, 1000u);
    auto x = [&](size_t i) { return double(d.At(i % n)); };
    std::vector<double> steps, bends;
    for (size_t i = 0; i + 2 < n; ++i) {
        steps.push_back(std::fabs(x(i + 1) - x(i)));
        bends.push_back(std::fabs(x(i + 2) - 2.0 * x(i + 1) + x(i)));
    }
    const double joinStep = std::fabs(x(0) - x(n - 1));
    const double joinBend
        = std::max(std::fabs(x(0) - 2.0 * x(n - 1) + x(n - 2)), std::fabs(x(1) - 2.0 * x(0) + x(n - 1)));
    std::sort(steps.begin(), steps.end());
    std::sort(bends.begin(), bends.end());
    const double largestStep = steps.back();
    const double step99 = steps[steps.size() * 99 / 100];
    const double bend999 = bends[bends.size() * 999 / 1000];
    std::printf("%s: join step %.0f (loop: 99%% under %.0f, largest %.0f), join bend %.0f (99.9%% under %.0f)\n",
        GetParam().file, joinStep, step99, largestStep, joinBend, bend999);
    EXPECT_LE(joinStep, largestStep);
    EXPECT_LE(joinStep, step99);
    EXPECT_LE(joinBend, bend999);

    // No gap either: the level around the join is the loop's level.
    const size_t window = 441; // 10 ms
    double around = 0.0;
    for (size_t i = n - window; i < n + window; ++i)
        around += x(i) * x(i);
    const double joinRms = std::sqrt(around / (2.0 * window)) / 32768.0;
    const double loopRms = Measure(d, 0, n).rms;
    EXPECT_GT(joinRms, loopRms * 0.25) << "a drop in level at the join";
}

// Loud enough to carry over the music, with head room: no sample reaches
// full scale (where decoding clips).
TEST_P(EngineLoop, LevelsWithoutClipping)
{
    const Decoded& d = Baked(GetParam().file);
    const Levels l = Measure(d, 0, d.Frames());
    std::printf("%s: peak %.1f dBFS, rms %.1f dBFS\n", GetParam().file, Db(l.peak / 32768.0), Db(l.rms));
    EXPECT_EQ(l.atFullScale, 0u);
    EXPECT_LT(l.peak, 31000);
    EXPECT_GT(Db(l.rms), -22.0);
}

// An engine with its propeller: most of the power in the rumble below
// 500 Hz (the firings, the exhaust and the blade beat), and some bite above
// (the exhaust's crack), not a hiss and not a hum.
TEST_P(EngineLoop, PowerLiesInTheEnginesRumble)
{
    const Decoded& d = Baked(GetParam().file);
    const std::vector<double> bands = OctaveShares(d, GetParam().file);
    EXPECT_GT(Share(bands, 0, 4), 0.6) << "most power below 500 Hz";
    EXPECT_LT(Share(bands, 0, 0), 0.5) << "not a hum below 44 Hz";
    EXPECT_GT(Share(bands, 5, 9), 0.01) << "some crack above 700 Hz";
}

// As the show loads and plays it: a 3-D buffer with frequency control
// (which DirectSound makes only for one channel), looped at the lowest and
// highest rates the tuning gives the outside loop and at the cockpit's rate.
// Started just before its end, it plays on through the join into its start,
// as loud there as before, with no loading message.
TEST_P(EngineLoop, PlaysOnThroughItsEndInTheMixer)
{
    platform::audio::Mixer::Instance().SetOffline(true);
    ASSERT_EQ(InitDirectSound(nullptr), 0);
    const std::string path = ContentPath(GetParam().file);
    for (const unsigned hz : { 20000u, 36000u, 44000u }) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        const size_t logBefore = g_Log.GetText().size();
        SoundObject sound;
        ASSERT_EQ(sound.Create(0, path.c_str(), 1, true, true), 0);
        EXPECT_TRUE(sound.Is3D());
        EXPECT_NEAR(sound.GetLength(), Baked(GetParam().file).Seconds(), 0.01);
        ASSERT_EQ(sound.SetFrequency(hz), 0);
        EXPECT_EQ(sound.GetFrequency(), hz);
        ASSERT_EQ(sound.PlayBuffer(true), 0);
        // 0.1 s of the loop before its end, heard at this rate.
        const double lead = 0.1 * 44100.0 / hz;
        ASSERT_EQ(sound.SetPlayPosition(sound.GetLength() - 0.1f), 0);
        const int before = int(lead * 0.8 * 44100), after = 4410;
        // The stretch measured after the end starts 0.4 of the lead past it.
        const int startAt = before + int(0.4 * lead * 44100);
        const int frames = std::max(before + after, startAt + after / 2);
        std::vector<float> out(size_t(frames) * 2);
        platform::audio::Mixer::Instance().Render(out.data(), frames);
        EXPECT_TRUE(sound.IsPlaying());
        auto rms = [&](int first, int count) {
            double sum = 0.0;
            for (int i = first; i < first + count; ++i)
                sum += double(out[size_t(i) * 2]) * out[size_t(i) * 2];
            return std::sqrt(sum / count);
        };
        const double end = rms(0, before), start = rms(startAt, after / 2);
        EXPECT_GT(end, 0.01);
        EXPECT_GT(start, end * 0.3) << "the loop fell silent after its end";
        EXPECT_EQ(g_Log.GetText().substr(logBefore).find("error"), std::string::npos)
            << g_Log.GetText().substr(logBefore);
        sound.Stop();
    }
    ReleaseDirectSound();
    platform::audio::Mixer::Instance().SetOffline(false);
}

INSTANTIATE_TEST_SUITE_P(Baked, EngineLoop, testing::ValuesIn(kLoops),
    [](const testing::TestParamInfo<LoopCase>& info) { return std::string(info.param.name); });

// Heard in the cockpit, the engine comes through the fuselage: less of its
// top than outside.
TEST(EngineLoops, CockpitIsDullerThanOutside)
{
    const std::vector<double> outside = OctaveShares(Baked("outside_loop.ogg"), "outside_loop.ogg");
    const std::vector<double> cockpit = OctaveShares(Baked("inside_loop.ogg"), "inside_loop.ogg");
    EXPECT_LT(Share(cockpit, 6, 9), Share(outside, 6, 9));
}

// ---- The music -------------------------------------------------------------

TEST(BuiltInMusic, DecodesWholeAndLastsOverTwoMinutes)
{
    const Decoded& d = Baked(kMusic);
    EXPECT_EQ(d.log, "");
    EXPECT_EQ(d.format.nChannels, 2);
    EXPECT_EQ(d.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(d.samples.size() * 2, d.announced);
    EXPECT_GE(d.Seconds(), 120.0);
    EXPECT_LE(d.Seconds(), 300.0);
}

// Every stretch of five seconds holds music (the last one fades out so the
// loop starts again from quiet), and nothing clips.
TEST(BuiltInMusic, PlaysThroughWithoutGapsOrClipping)
{
    const Decoded& d = Baked(kMusic);
    const Levels whole = Measure(d, 0, d.Frames());
    std::printf("music: peak %.1f dBFS, rms %.1f dBFS\n", Db(whole.peak / 32768.0), Db(whole.rms));
    EXPECT_EQ(whole.atFullScale, 0u);
    EXPECT_LT(whole.peak, 32000);
    const size_t window = 5 * 44100;
    std::printf("music, rms dBFS per 5 s:");
    for (size_t at = 0; at + window <= d.Frames(); at += window) {
        const double rms = Db(Measure(d, at, window).rms);
        std::printf(" %.0f", rms);
        EXPECT_GT(rms, -36.0) << "a quiet stretch at " << at / 44100 << " s";
    }
    std::printf("\n");
    const Levels end = Measure(d, d.Frames() - 4410, 4410);
    EXPECT_LT(end.peak, 1000) << "the music ends loud and the loop clicks";
}

// A melody over harmony, not a test tone: the strongest pitch between 200
// Hz and 2 kHz, taken every quarter second, runs through the notes of the
// keys (at least seven pitch classes) and changes often.
TEST(BuiltInMusic, HasAMelodyThatMoves)
{
    const Decoded& d = Baked(kMusic);
    constexpr size_t kSize = 8192;
    const size_t hop = 44100 / 4;
    std::set<int> classes;
    int changes = 0, last = -1;
    for (size_t at = 0; at + kSize <= d.Frames(); at += hop) {
        const std::vector<double> p = PowerSpectrum(d, at, kSize);
        size_t best = 0;
        for (size_t k = 200 * kSize / 44100; k < 2000 * kSize / 44100; ++k)
            if (p[k] > p[best])
                best = k;
        const double hz = double(best) * 44100.0 / kSize;
        const int pitch = int(std::lround(69.0 + 12.0 * std::log2(hz / 440.0)));
        classes.insert(pitch % 12);
        changes += last >= 0 && pitch != last;
        last = pitch;
    }
    std::printf("music: %zu pitch classes, %d changes of the strongest pitch\n", classes.size(), changes);
    EXPECT_GE(classes.size(), 7u);
    EXPECT_GE(changes, 100);
}

TEST(Sounds, TogetherStayWithinTheirBudget)
{
    namespace fs = std::filesystem;
    std::uintmax_t total = 0;
    for (const char* name : { "outside_loop.ogg", "inside_loop.ogg", kMusic })
        total += fs::file_size(ContentPath(name));
    std::printf("sounds: %ju bytes together\n", total);
    EXPECT_LT(total, 10u * 1024 * 1024);
}

// ---- The encoder -----------------------------------------------------------

class VorbisEncoder : public testing::Test {
protected:
    void SetUp() override { folder = testsupport::MakePrivateFolder("content_vorbis"); }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Write(const content::Bytes& bytes)
    {
        const std::string path = (folder / "sound.ogg").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    std::filesystem::path folder;
};

// Lengths that are not whole blocks of the encoder, mono and stereo: the
// decoded sound has exactly the frames, channels and rate given, and the
// samples are the tone (a left and right swapped or a chunk dropped would
// show as a large difference).
TEST_F(VorbisEncoder, KeepsLengthChannelsAndRate)
{
    struct Case {
        int channels, rate;
        size_t frames;
    };
    for (const Case c : { Case { 1, 44100, 44101 }, Case { 2, 44100, 3 * 4096 + 17 }, Case { 2, 22050, 1000 } }) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.rate << " Hz, " << c.frames << " frames");
        content::PcmSound sound;
        sound.rate = c.rate;
        sound.channels = c.channels;
        for (size_t i = 0; i < c.frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                sound.samples.push_back(float(0.5 * std::sin(2.0 * kPi * (440.0 + 220.0 * ch) * double(i) / c.rate)));
        const Decoded d = DecodeWithEngine(Write(content::EncodeOggVorbis(sound, 0.5f, 7)));
        ASSERT_EQ(d.log, "");
        EXPECT_EQ(d.format.nChannels, c.channels);
        EXPECT_EQ(d.format.nSamplesPerSec, unsigned(c.rate));
        ASSERT_EQ(d.Frames(), c.frames);
        double error = 0.0, power = 0.0;
        for (size_t i = 0; i < c.frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch) {
                const double want = sound.samples[i * c.channels + ch] * 32767.0;
                error += (d.At(i, ch) - want) * (d.At(i, ch) - want);
                power += want * want;
            }
        EXPECT_LT(error / power, 0.01);
    }
}

TEST_F(VorbisEncoder, RefusesFormatsItCannotWrite)
{
    struct Case {
        const char* name;
        int channels, rate;
        size_t samples;
    };
    for (const Case c : { Case { "no channels", 0, 44100, 10 }, Case { "three channels", 3, 44100, 30 },
             Case { "rate 0", 1, 0, 10 }, Case { "half a stereo frame", 2, 44100, 11 } }) {
        content::PcmSound sound;
        sound.channels = c.channels;
        sound.rate = c.rate;
        sound.samples.assign(c.samples, 0.0f);
        EXPECT_THROW(content::EncodeOggVorbis(sound, 0.5f, 1), std::runtime_error) << c.name;
    }
}

} // namespace
