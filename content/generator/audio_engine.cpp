// The engine loops: a nine-cylinder rotary engine with its two-blade
// propeller, heard from outside ("outside_loop.ogg") and from the cockpit
// ("inside_loop.ogg"). Mono, 44 100 Hz, seamless: every part of the sound
// repeats exactly after a whole number of engine cycles, and anything that
// rings past the end of the loop wraps round to its start.
//
// The show plays the outside loop at 20 000 to 36 000 Hz by engine speed
// (0.45 to 0.82 of its recorded speed), so it is recorded fast, at 2100 rpm:
// it is heard at 950 to 1700 rpm. The cockpit loop plays at 44 000 Hz, about
// its recorded speed, so it is recorded at a cruising 1260 rpm.
#include "audio.h"
#include "context.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace content {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;

struct EngineRecipe {
    const char* file;
    double rpm; // 44100 * 120 / rpm must be whole: samples per engine cycle
    int cycles; // engine cycles (two turns of the crankshaft) in the loop
    int cylinders;
    double barkHz, barkDecay, barkLevel; // exhaust pipe ring of each firing
    double crackHz, crackDecay, crackLevel; // noise burst of each firing
    double rattleLevel; // valve gear clicks
    double propToneLevel, propNoiseLevel; // blade beat and blade swish
    double windLevel, windHz;
    double rumbleLevel; // airframe shaking at the crankshaft's turn (cockpit)
    double lowpassHz; // what the air or the fuselage leaves of the top
    double drive; // soft saturation before the final level
    std::uint64_t seed;
};

const EngineRecipe kOutside = {
    .file = "outside_loop.ogg",
    .rpm = 2100.0,
    .cycles = 104,
    .cylinders = 9,
    .barkHz = 118.0,
    .barkDecay = 0.011,
    .barkLevel = 1.0,
    .crackHz = 1300.0,
    .crackDecay = 0.004,
    .crackLevel = 0.9,
    .rattleLevel = 0.10,
    .propToneLevel = 0.35,
    .propNoiseLevel = 0.45,
    .windLevel = 0.10,
    .windHz = 700.0,
    .rumbleLevel = 0.0,
    .lowpassHz = 11000.0,
    .drive = 1.6,
    .seed = 0x5EED0E1,
};

const EngineRecipe kInside = {
    .file = "inside_loop.ogg",
    .rpm = 1260.0,
    .cycles = 63,
    .cylinders = 9,
    .barkHz = 82.0,
    .barkDecay = 0.016,
    .barkLevel = 1.0,
    .crackHz = 520.0,
    .crackDecay = 0.006,
    .crackLevel = 0.55,
    .rattleLevel = 0.18,
    .propToneLevel = 0.55,
    .propNoiseLevel = 0.35,
    .windLevel = 0.45,
    .windHz = 900.0,
    .rumbleLevel = 0.45,
    .lowpassHz = 2600.0,
    .drive = 1.9,
    .seed = 0x5EED0E2,
};

// White noise of the loop's length: as a loop it has no seam.
std::vector<float> Noise(size_t length, Random& random)
{
    std::vector<float> noise(length);
    for (float& x : noise)
        x = float(random.Bipolar());
    return noise;
}

PcmSound SynthesizeEngine(const EngineRecipe& r)
{
    const size_t cycleSamples = size_t(std::lround(kRate * 120.0 / r.rpm));
    const size_t length = cycleSamples * size_t(r.cycles);
    Random random(r.seed);

    std::vector<float> bark(length, 0.0f), crack(length, 0.0f), rattle(length, 0.0f);
    const std::vector<float> burst = Noise(length, random);

    // Firings: evenly spaced over the cycle, each a little stronger or
    // weaker and a little early or late; now and then a weak one. The engine
    // speed wanders slowly (a whole number of times per loop, so the firing
    // count per loop stays whole).
    const int firings = r.cycles * r.cylinders;
    const double wander = 0.012;
    auto firingTime = [&](int k) {
        const double u = double(k) / firings; // 0..1 over the loop
        return (u + wander / (2.0 * kPi * 3.0) * std::sin(2.0 * kPi * 3.0 * u)) * double(length);
    };
    const size_t barkLength = size_t(r.barkDecay * 8.0 * kRate);
    const size_t crackLength = size_t(r.crackDecay * 10.0 * kRate);
    for (int k = 0; k < firings; ++k) {
        double strength = 1.0 + 0.18 * random.Bipolar();
        if (random.Uniform() < 0.03)
            strength *= 0.45;
        const double start = firingTime(k) + random.Bipolar() * 0.00025 * kRate;
        // The first firing, jittered, may fall a few samples before the
        // loop's start: it lays down its valve click alone, a whole number of
        // samples before the start (wrapping round), and no bang.
        const double whole = std::floor(start);
        const bool beforeTheStart = whole < 0;
        const size_t first = beforeTheStart ? size_t(int64_t(whole)) : size_t(whole);
        const double fraction = start - whole;
        const double barkHz = r.barkHz * (1.0 + 0.03 * random.Bipolar());
        const size_t noiseAt = size_t(random.Uniform() * double(length));
        for (size_t i = 0; !beforeTheStart && i < barkLength; ++i) {
            const double t = (double(i) - fraction) / kRate;
            if (t < 0)
                continue;
            const double onset = 1.0 - std::exp(-t / 0.0004);
            const double ring = std::sin(2.0 * kPi * barkHz * t) * std::exp(-t / r.barkDecay)
                + 0.35 * std::sin(2.0 * kPi * barkHz * 2.7 * t) * std::exp(-t / (r.barkDecay * 0.4));
            bark[(first + i) % length] += float(strength * onset * ring);
        }
        for (size_t i = 0; !beforeTheStart && i < crackLength; ++i) {
            const double t = (double(i) - fraction) / kRate;
            if (t < 0)
                continue;
            crack[(first + i) % length]
                += float(strength * burst[(noiseAt + i) % length] * std::exp(-t / r.crackDecay));
        }
        // The valve of the cylinder two firings on opens a little later.
        const size_t click = first + size_t(0.3 * cycleSamples / r.cylinders);
        for (size_t i = 0; i < 40; ++i)
            rattle[(click + i) % length] += float(burst[(noiseAt + 7 * i) % length] * std::exp(-double(i) / 8.0));
    }
    FilterLoop(crack, Biquad::BandPass(kRate, r.crackHz, 0.8));
    FilterLoop(rattle, Biquad::HighPass(kRate, 2500.0));

    // Propeller: two blades, two passes per turn, locked to the crankshaft.
    // The beat is a low tone with its overtones; the swish is noise loudest
    // as each blade passes.
    std::vector<float> swish = Noise(length, random);
    FilterLoop(swish, Biquad::BandPass(kRate, 1100.0, 0.6));
    std::vector<float> wind = Noise(length, random);
    FilterLoop(wind, Biquad::LowPass(kRate, r.windHz, 0.6));
    FilterLoop(wind, Biquad::HighPass(kRate, 50.0));

    std::vector<float> mix(length);
    const double passesPerLoop = 4.0 * r.cycles; // two turns per cycle, two blades
    for (size_t i = 0; i < length; ++i) {
        const double u = double(i) / double(length);
        // The inverse of the firings' timing: the crankshaft's angle at u.
        const double bladePhase
            = 2.0 * kPi * passesPerLoop * (u - wander / (2.0 * kPi * 3.0) * std::sin(2.0 * kPi * 3.0 * u));
        const double beat
            = std::sin(bladePhase) + 0.5 * std::sin(2.0 * bladePhase + 0.6) + 0.25 * std::sin(3.0 * bladePhase + 1.3);
        const double gate = 0.5 + 0.5 * std::cos(bladePhase);
        const double rumble = std::sin(bladePhase / 2.0) + 0.3 * std::sin(bladePhase / 4.0);
        mix[i] = float(r.barkLevel * bark[i] + r.crackLevel * 2.5 * crack[i] + r.rattleLevel * rattle[i]
            + r.propToneLevel * beat + r.propNoiseLevel * (0.3 + gate * gate) * swish[i] * 3.0
            + r.windLevel * wind[i] * 4.0 + r.rumbleLevel * rumble);
    }
    // Start the loop half-way between two firings, not on an exhaust bang.
    std::rotate(mix.begin(), mix.begin() + cycleSamples / (2 * r.cylinders), mix.end());
    FilterLoop(mix, Biquad::LowPass(kRate, r.lowpassHz, 0.7));
    FilterLoop(mix, Biquad::HighPass(kRate, 28.0));
    Normalize(mix, 1.0f);
    for (float& x : mix)
        x = float(std::tanh(r.drive * x) / std::tanh(r.drive));
    Normalize(mix, 0.7f);

    PcmSound sound;
    sound.rate = kRate;
    sound.channels = 1;
    sound.samples = std::move(mix);
    return sound;
}

} // namespace

void BuildEngineSounds(Context& context)
{
    int serial = 0x0E1;
    for (const EngineRecipe* recipe : { &kOutside, &kInside }) {
        const PcmSound sound = SynthesizeEngine(*recipe);
        context.Write(recipe->file, EncodeOggVorbis(sound, 0.6f, serial++));
        if (!context.previewDir.empty())
            context.Preview(recipe->file, Spectrogram(sound, 600, 300));
    }
}

} // namespace content
