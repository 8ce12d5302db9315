// The built-in music, "agriculturial airplane_007.ogg": "Summer Fields", a
// gentle waltz in G for a small salon ensemble (violin, flute, clarinet,
// cello, reed organ, guitar, plucked double bass and a glockenspiel).
//
// Form: introduction (4 bars), A (16) on the violin, A on the flute with a
// cello counter-melody, B in E minor on the clarinet, A varied, a trio in C,
// the varied A for the whole ensemble and a coda (6 bars) that slows to the
// last chord.
// About two minutes and twenty seconds, stereo, 44 100 Hz. Every note is written
// out below; the small irregularities of playing (timing, strength) come from
// a fixed seed.
#include "audio.h"
#include "context.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace content {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 44100;
constexpr double kBeatsPerMinute = 144.0;
constexpr int kBeatsPerBar = 3;

enum class Instrument { Violin, Flute, Clarinet, Cello, ReedOrgan, Guitar, Bass, Glockenspiel };

struct Note {
    Instrument instrument;
    double beat; // from the start of the piece
    double beats; // written length
    int pitch; // MIDI number
    double velocity; // 0..1
};

// ---- The score -------------------------------------------------------------

// "C4" is MIDI 60; sharps "#", flats "b".
int ParsePitch(const std::string& name)
{
    static const int kSteps[] = { 9, 11, 0, 2, 4, 5, 7 }; // A..G
    if (name.empty() || name[0] < 'A' || name[0] > 'G')
        throw std::runtime_error("music: bad pitch " + name);
    int pitch = kSteps[name[0] - 'A'];
    size_t i = 1;
    for (; i < name.size() && (name[i] == '#' || name[i] == 'b'); ++i)
        pitch += name[i] == '#' ? 1 : -1;
    return pitch + 12 * (std::stoi(name.substr(i)) + 1);
}

struct Written {
    double beat, beats;
    int pitch; // -1: a rest
};

// "D5:2 G5:1 | B5:2 A5:1 | ..." : pitch and length in beats, bars apart.
// Every bar must add up to three beats.
std::vector<Written> ParseLine(const std::string& line, int* bars)
{
    std::vector<Written> notes;
    double beat = 0.0, barStart = 0.0;
    int bar = 0;
    auto closeBar = [&] {
        if (std::fabs(beat - barStart - kBeatsPerBar) > 1e-9)
            throw std::runtime_error("music: bar " + std::to_string(bar + 1) + " of \"" + line.substr(0, 24)
                + "...\" holds " + std::to_string(beat - barStart) + " beats");
        ++bar;
        barStart = beat;
    };
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = std::min(line.find(' ', at), line.size());
        const std::string token = line.substr(at, end - at);
        at = end + 1;
        if (token.empty())
            continue;
        if (token == "|") {
            closeBar();
            continue;
        }
        const size_t colon = token.find(':');
        if (colon == std::string::npos)
            throw std::runtime_error("music: bad note " + token);
        const double beats = std::stod(token.substr(colon + 1));
        const std::string pitch = token.substr(0, colon);
        notes.push_back({ beat, beats, pitch == "r" ? -1 : ParsePitch(pitch) });
        beat += beats;
    }
    closeBar();
    *bars = bar;
    return notes;
}

struct Chord {
    int root; // pitch class
    std::vector<int> tones; // pitch classes, root first
    int bass; // pitch class of the lowest note
};

// "G", "Am", "D7", "C7", "Fm", "G/D".
Chord ParseChord(const std::string& name)
{
    const size_t slash = name.find('/');
    const std::string body = name.substr(0, slash);
    size_t i = 1;
    int root = ParsePitch(body.substr(0, 1) + "4") % 12;
    for (; i < body.size() && (body[i] == '#' || body[i] == 'b'); ++i)
        root = (root + (body[i] == '#' ? 1 : 11)) % 12;
    const std::string quality = body.substr(i);
    std::vector<int> intervals;
    if (quality.empty())
        intervals = { 0, 4, 7 };
    else if (quality == "m")
        intervals = { 0, 3, 7 };
    else if (quality == "7")
        intervals = { 0, 4, 7, 10 };
    else
        throw std::runtime_error("music: bad chord " + name);
    Chord chord { root, {}, root };
    for (int v : intervals)
        chord.tones.push_back((root + v) % 12);
    if (slash != std::string::npos)
        chord.bass = ParsePitch(name.substr(slash + 1) + "4") % 12;
    return chord;
}

std::vector<Chord> ParseChords(const std::string& line)
{
    std::vector<Chord> chords;
    size_t at = 0;
    while (at < line.size()) {
        const size_t end = std::min(line.find(' ', at), line.size());
        if (end > at)
            chords.push_back(ParseChord(line.substr(at, end - at)));
        at = end + 1;
    }
    return chords;
}

// The nearest pitch of pitch class pc to target.
int Nearest(int pc, int target)
{
    int best = pc;
    for (int p = pc; p < 128; p += 12)
        if (std::abs(p - target) < std::abs(best - target))
            best = p;
    return best;
}

// The pitch moved by octaves into lo..hi (a range of at least an octave).
int IntoRange(int pitch, int lo, int hi)
{
    while (pitch < lo)
        pitch += 12;
    while (pitch > hi)
        pitch -= 12;
    return pitch;
}

struct Section {
    const char* melody;
    const char* chords;
    Instrument lead = Instrument::Violin;
    double leadLevel = 1.0;
    bool doubleAbove = false; // a flute an octave above the lead, softly
    bool glockenspiel = false; // a glockenspiel doubles the lead an octave above
    bool counterMelody = false; // cello
    bool organ = false; // sustained chords
    double accompaniment = 0.9; // guitar and bass strength
};

const char* const kMelodyA
    = "D5:2 G5:1 | B5:2 A5:1 | G5:2 E5:1 | D5:3 | C5:2 E5:1 | A5:2 F#5:1 | G5:1 B4:1 D5:1 | A4:3 | "
      "D5:2 G5:1 | B5:2 A5:1 | G5:2 E5:1 | C6:2 A5:1 | B5:2 G5:1 | A5:2 F#5:1 | G5:3 | "
      "G5:1 D5:1 B4:1";
const char* const kChordsA = "G G C G Am D7 G D7 G G C Am G/D D7 G G";
// The tune when it returns after the minor episode and after the trio: some
// long notes broken by passing and neighbour notes.
const char* const kMelodyAVaried
    = "D5:2 G5:1 | B5:1.5 C6:0.5 A5:1 | G5:2 E5:1 | D5:2 D5:0.5 E5:0.5 | C5:2 E5:1 | A5:2 F#5:1 | G5:1 B4:1 D5:1 | "
      "A4:2 r:1 | D5:2 G5:1 | B5:1.5 C6:0.5 A5:1 | G5:1 E5:1 G5:1 | C6:2 A5:1 | B5:1 A5:0.5 G5:0.5 D5:1 | "
      "A5:2 F#5:1 | G5:3 | G5:1 D5:1 B4:1";

const char* const kMelodyB
    = "B4:2 E5:1 | G5:2 F#5:1 | E5:2 C5:1 | A4:3 | D#5:2 F#5:1 | A5:2 F#5:1 | G5:1 F#5:1 E5:1 | B4:3 | "
      "G5:2 E5:1 | C6:2 A5:1 | F#5:2 D#5:1 | E5:2 B4:1 | C5:1 E5:1 G5:1 | F#5:1 A5:1 D#5:1 | E5:3 | D5:1 C5:1 A4:1";
const char* const kChordsB = "Em Em Am Am B7 B7 Em Em C Am B7 Em C B7 Em D7";

const char* const kMelodyC
    = "E5:1 G5:1 C6:1 | B5:0.5 C6:0.5 B5:1 G5:1 | A5:2 F5:1 | C5:3 | D5:1 F5:1 B5:1 | A5:0.5 B5:0.5 A5:1 F5:1 | "
      "E5:2 G5:1 | C5:3 | E5:1 G5:1 C6:1 | Bb5:2 G5:1 | A5:1 C6:1 A5:1 | Ab5:2 F5:1 | G5:2 E5:1 | D5:1 F5:1 B4:1 | "
      "C5:3 | D5:1 F#5:1 A5:1";
const char* const kChordsC = "C C F F G7 G7 C C C C7 F Fm C/G G7 C D7";

const char* const kIntroChords = "G G D7 D7";
const char* const kMelodyCoda = "E5:3 | Eb5:3 | D5:2 B4:1 | C5:1 A4:1 F#4:1 | G4:1 B4:1 D5:1 | G5:3";
const char* const kChordsCoda = "C Cm G D7 G G";

const Section kSections[] = {
    { .melody = "r:3 | r:3 | r:3 | r:3",
        .chords = kIntroChords,
        .leadLevel = 0.0,
        .organ = true,
        .accompaniment = 1.2 },
    { .melody = kMelodyA, .chords = kChordsA },
    { .melody = kMelodyA, .chords = kChordsA, .lead = Instrument::Flute, .leadLevel = 0.95, .counterMelody = true },
    { .melody = kMelodyB, .chords = kChordsB, .lead = Instrument::Clarinet, .organ = true, .accompaniment = 0.7 },
    { .melody = kMelodyAVaried, .chords = kChordsA, .organ = true },
    { .melody = kMelodyC,
        .chords = kChordsC,
        .lead = Instrument::Flute,
        .leadLevel = 0.95,
        .glockenspiel = true,
        .counterMelody = true,
        .accompaniment = 0.85 },
    { .melody = kMelodyAVaried,
        .chords = kChordsA,
        .leadLevel = 1.05,
        .doubleAbove = true,
        .counterMelody = true,
        .organ = true,
        .accompaniment = 1.0 },
    { .melody = kMelodyCoda,
        .chords = kChordsCoda,
        .leadLevel = 0.95,
        .counterMelody = true,
        .organ = true,
        .accompaniment = 0.8 },
};

struct Score {
    std::vector<Note> notes;
    int bars = 0;
};

Score Compose()
{
    Score score;
    Random random(0x3A175);
    int counter = 55; // the cello's last note
    std::vector<int> voicing = { 59, 62, 67 }; // the guitar's last chord
    for (const Section& section : kSections) {
        int bars = 0;
        const std::vector<Written> melody = ParseLine(section.melody, &bars);
        const std::vector<Chord> chords = ParseChords(section.chords);
        if (int(chords.size()) != bars)
            throw std::runtime_error("music: a section has " + std::to_string(bars) + " bars and "
                + std::to_string(chords.size()) + " chords");
        const double start = double(score.bars) * kBeatsPerBar;
        const bool coda = &section == &kSections[std::size(kSections) - 1];

        // The tune: louder towards the middle of each eight-bar phrase.
        for (const Written& w : melody) {
            if (w.pitch < 0)
                continue;
            const double inPhrase = std::fmod(w.beat / kBeatsPerBar, 8.0) / 8.0;
            const double shape = 0.82 + 0.18 * std::sin(kPi * inPhrase);
            const double accent = std::fmod(w.beat, kBeatsPerBar) < 1e-9 ? 1.0 : 0.9;
            const double v = section.leadLevel * shape * accent * (1.0 + 0.05 * random.Bipolar());
            score.notes.push_back({ section.lead, start + w.beat, w.beats, w.pitch, v });
            if (section.doubleAbove)
                score.notes.push_back({ Instrument::Flute, start + w.beat, w.beats, w.pitch + 12, v * 0.45 });
            if (section.glockenspiel)
                score.notes.push_back({ Instrument::Glockenspiel, start + w.beat, w.beats, w.pitch + 12, v * 0.5 });
        }

        for (int bar = 0; bar < bars; ++bar) {
            const Chord& chord = chords[bar];
            const double at = start + bar * kBeatsPerBar;
            const bool last = coda && bar == bars - 1;
            // Oom: the bass on the first beat, the root, or the fifth when the
            // chord stays from the bar before; pah-pah: the guitar's chord,
            // voiced nearest to the one before.
            const bool repeated = bar > 0 && chords[bar - 1].root == chord.root && chord.bass == chord.root;
            const int bassPc = repeated && bar % 2 == 1 ? chord.tones[2] : chord.bass;
            const double acc = section.accompaniment;
            score.notes.push_back({ Instrument::Bass, at, last ? 3.0 : 1.0, Nearest(bassPc, 43), 0.9 * acc });

            std::vector<int> next;
            const int centre = (voicing[0] + voicing.back()) / 2;
            for (size_t t = 0; t < 3; ++t) {
                // A seventh chord drops its fifth.
                const int pc = chord.tones.size() == 4 && t == 2 ? chord.tones[3] : chord.tones[t];
                next.push_back(IntoRange(Nearest(pc, centre + int(t) * 4 - 4), 53, 72));
            }
            std::sort(next.begin(), next.end());
            voicing = next;
            for (int beat = 1; beat <= 2 && !last; ++beat)
                for (int p : voicing)
                    score.notes.push_back({ Instrument::Guitar, at + beat, 0.8, p,
                        acc * (beat == 1 ? 0.55 : 0.45) * (1.0 + 0.06 * random.Bipolar()) });
            if (last)
                for (int p : voicing)
                    score.notes.push_back({ Instrument::Guitar, at, 3.0, p, acc * 0.6 });

            if (section.organ)
                for (int p : voicing)
                    score.notes.push_back({ Instrument::ReedOrgan, at, 3.0, p, 0.55 });
            if (section.counterMelody) {
                int best = -1;
                for (size_t t = 0; t < chord.tones.size(); ++t) {
                    if (chord.tones[t] == chord.root && chord.tones.size() > 3)
                        continue;
                    const int p = IntoRange(Nearest(chord.tones[t], counter), 48, 64);
                    if (best < 0 || std::abs(p - counter) < std::abs(best - counter) || (p == counter && t > 0))
                        best = p;
                }
                // Keep moving: a held note steps to the next chord tone up
                // or down every other bar.
                if (best == counter && bar % 2 == 1) {
                    for (int step = 1; step < 7; ++step) {
                        const int up = counter + (bar % 4 == 1 ? step : -step);
                        if (std::find(chord.tones.begin(), chord.tones.end(), up % 12) != chord.tones.end() && up >= 48
                            && up <= 64) {
                            best = up;
                            break;
                        }
                    }
                }
                counter = best;
                score.notes.push_back({ Instrument::Cello, at, 3.0, counter, 0.7 });
            }
        }
        score.bars += bars;
    }
    return score;
}

// ---- Time: the tempo slows a little at the end of each phrase and much in
// the last bars; in each bar the second beat comes a little early, as
// waltzes are played.

class TempoMap {
public:
    explicit TempoMap(int bars)
    {
        const double bar = kBeatsPerBar * 60.0 / kBeatsPerMinute;
        m_barStart.push_back(0.0);
        for (int b = 0; b < bars + 1; ++b) {
            double stretch = 1.0;
            if (b % 8 == 7)
                stretch = 1.06;
            else if (b % 8 == 6)
                stretch = 1.02;
            const int fromEnd = bars - b;
            if (fromEnd <= 5 && fromEnd >= 1)
                stretch = 1.0 + 0.12 * (6 - fromEnd) * (6 - fromEnd) / 5.0;
            m_barStart.push_back(m_barStart.back() + bar * stretch);
        }
    }
    double Seconds(double beat) const
    {
        const int bar = std::clamp(int(beat / kBeatsPerBar), 0, int(m_barStart.size()) - 2);
        const double in = beat - bar * kBeatsPerBar;
        // 0 -> 0, 1 -> 0.94, 2 -> 1.98, 3 -> 3 beats.
        static const double kLilt[] = { 0.0, 0.94, 1.98, 3.0 };
        const int k = std::clamp(int(in), 0, 2);
        const double lilted = kLilt[k] + (kLilt[k + 1] - kLilt[k]) * (in - k);
        return m_barStart[bar] + (m_barStart[bar + 1] - m_barStart[bar]) * lilted / kBeatsPerBar;
    }

private:
    std::vector<double> m_barStart;
};

// ---- The instruments -------------------------------------------------------

double Hz(int pitch)
{
    return 440.0 * std::pow(2.0, (pitch - 69) / 12.0);
}

struct Stereo {
    std::vector<float> left, right;
    void Add(size_t i, double v, const double gains[2])
    {
        if (i >= left.size())
            return;
        left[i] += float(v * gains[0]);
        right[i] += float(v * gains[1]);
    }
};

// Constant-power gains of a position from -1 (left) to 1 (right).
struct Pan {
    double gains[2];
    explicit Pan(double pan)
        : gains { std::cos((pan + 1.0) * kPi / 4.0), std::sin((pan + 1.0) * kPi / 4.0) }
    {
    }
};

// A sine by rotation, for the long tones: cheap and stable over seconds.
class Sine {
public:
    Sine(double hz, double phase)
        : m_c(std::cos(phase))
        , m_s(std::sin(phase))
        , m_dc(std::cos(2.0 * kPi * hz / kRate))
        , m_ds(std::sin(2.0 * kPi * hz / kRate))
    {
    }
    double Next()
    {
        const double s = m_s;
        const double c = m_c * m_dc - m_s * m_ds;
        m_s = m_s * m_dc + m_c * m_ds;
        m_c = c;
        return s;
    }

private:
    double m_c, m_s, m_dc, m_ds;
};

// One period of a tone with the given harmonic amplitudes.
std::vector<float> Wavetable(const std::vector<double>& harmonics)
{
    constexpr int kSize = 2048;
    std::vector<float> table(kSize + 1);
    for (int i = 0; i < kSize; ++i) {
        double v = 0.0;
        for (size_t h = 0; h < harmonics.size(); ++h)
            v += harmonics[h] * std::sin(2.0 * kPi * double(h + 1) * i / kSize + 0.7 * h * h);
        table[i] = float(v);
    }
    table[kSize] = table[0];
    return table;
}

double Bump(double hz, double centre, double octaves)
{
    const double d = std::log2(hz / centre) / octaves;
    return std::exp(-d * d);
}

struct Sustained {
    double attack, release;
    double vibratoHz, vibratoDepth, vibratoDelay;
    double noiseLevel, noiseHz;
    double level, pan;
};

// A bowed or blown tone: the wavetable read at the note's pitch with
// vibrato, an attack and release, a gentle swell and a breath or bow noise.
void RenderSustained(Stereo& out, const std::vector<float>& table, const Sustained& s, double hz, double begin,
    double end, double velocity, Random& random)
{
    const size_t first = size_t(begin * kRate);
    const size_t length = size_t((end - begin + s.release) * kRate);
    const double held = end - begin;
    const double tableSize = double(table.size() - 1);
    double phase = random.Uniform();
    Sine vibrato(s.vibratoHz, random.Uniform() * 2.0 * kPi);
    const Pan pan(s.pan);
    Biquad breath = Biquad::BandPass(kRate, s.noiseHz, 1.2);
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) / kRate;
        double env = std::min(1.0, t / s.attack);
        env = env * env * (3.0 - 2.0 * env);
        if (t > held)
            env *= std::max(0.0, 1.0 - (t - held) / s.release);
        const double through = std::min(1.0, t / std::max(held, 0.05));
        const double swell = 1.0 + 0.5 * through * (1.0 - through);
        const double vib = s.vibratoDepth * std::min(1.0, std::max(0.0, t - s.vibratoDelay) / 0.3) * vibrato.Next();
        phase += hz * (1.0 + vib) / kRate;
        phase -= std::floor(phase);
        const double x = phase * tableSize;
        const size_t k = size_t(x);
        const double tone = table[k] + (table[k + 1] - table[k]) * (x - double(k));
        const double noise = s.noiseLevel > 0 ? breath.Process(float(random.Bipolar())) * s.noiseLevel : 0.0;
        out.Add(first + i, (tone + noise) * env * swell * velocity * s.level, pan.gains);
    }
}

// A plucked string (Karplus-Strong with a fractional-delay all-pass), damped
// over `release` seconds when the note ends.
void RenderPlucked(Stereo& out, double hz, double begin, double end, double release, double velocity, double t60,
    double brightness, double level, double pan, Random& random)
{
    const double period = double(kRate) / hz - 0.5;
    const size_t n = size_t(std::max(2.0, std::floor(period - 0.1)));
    const double frac = period - double(n);
    const double c = (1.0 - frac) / (1.0 + frac);
    const double g = std::pow(10.0, -3.0 / (t60 * hz));
    std::vector<float> line(n);
    // A softer pluck starts from smoother noise.
    double smooth = 0.0;
    for (float& v : line) {
        smooth += brightness * (random.Bipolar() - smooth);
        v = float(smooth);
    }
    double mean = 0.0;
    for (float v : line)
        mean += v;
    mean /= double(n);
    for (float& v : line)
        v -= float(mean);
    const size_t first = size_t(begin * kRate);
    const size_t length = size_t((end - begin + release) * kRate);
    double last = 0.0, apIn = 0.0, apOut = 0.0;
    size_t at = 0;
    const Pan gains(pan);
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) / kRate;
        const double s = line[at];
        const double lp = 0.5 * (s + last);
        last = s;
        const double ap = c * lp + apIn - c * apOut;
        apIn = lp;
        apOut = ap;
        line[at] = float(ap * g);
        at = at + 1 == n ? 0 : at + 1;
        double env = 1.0;
        if (t > end - begin)
            env = std::max(0.0, 1.0 - (t - (end - begin)) / release);
        out.Add(first + i, s * env * velocity * level, gains.gains);
    }
}

// Struck metal bars: partials at the ratios of a glockenspiel bar.
void RenderBell(Stereo& out, double hz, double begin, double velocity, double level, double pan)
{
    static const double kRatios[] = { 1.0, 2.76, 5.40, 8.93 };
    static const double kAmps[] = { 1.0, 0.35, 0.18, 0.08 };
    static const double kDecays[] = { 1.1, 0.45, 0.2, 0.08 };
    const size_t first = size_t(begin * kRate);
    const size_t length = size_t(3.5 * kRate);
    const Pan gains(pan);
    std::vector<Sine> partials;
    std::vector<double> amps, fades;
    for (int p = 0; p < 4; ++p) {
        if (hz * kRatios[p] >= kRate * 0.45)
            continue;
        partials.emplace_back(hz * kRatios[p], 0.0);
        amps.push_back(kAmps[p]);
        fades.push_back(std::exp(-1.0 / (kDecays[p] * kRate)));
    }
    for (size_t i = 0; i < length; ++i) {
        const double t = double(i) / kRate;
        double v = 0.0;
        for (size_t p = 0; p < partials.size(); ++p) {
            v += amps[p] * partials[p].Next();
            amps[p] *= fades[p];
        }
        out.Add(first + i, v * std::min(1.0, t / 0.001) * velocity * level, gains.gains);
    }
}

std::vector<double> Harmonics(Instrument instrument, double hz)
{
    std::vector<double> h;
    const int count = std::max(1, std::min(40, int(15000.0 / hz)));
    for (int n = 1; n <= count; ++n) {
        const double f = hz * n;
        double a = 0.0;
        switch (instrument) {
        case Instrument::Violin: // sawtooth through the body's resonances and bridge hill
            a = (1.0 / n) * (0.6 + 0.8 * Bump(f, 480.0, 0.6) + 1.3 * Bump(f, 2900.0, 0.7))
                / (1.0 + std::pow(f / 5000.0, 2));
            break;
        case Instrument::Cello:
            a = (1.0 / n) * (0.6 + 1.0 * Bump(f, 230.0, 0.7) + 0.8 * Bump(f, 1400.0, 0.8))
                / (1.0 + std::pow(f / 3000.0, 2));
            break;
        case Instrument::Flute:
            a = n == 1 ? 1.0 : 0.4 / std::pow(double(n), 2.2);
            break;
        case Instrument::Clarinet: // odd harmonics strong in the low register
            a = (n % 2 == 1 ? 1.0 / n : 0.12 / n) / (1.0 + std::pow(f / 2500.0, 2));
            break;
        case Instrument::ReedOrgan:
            a = std::pow(double(n), -0.9) / (1.0 + std::pow(f / 2200.0, 2));
            break;
        default:
            break;
        }
        h.push_back(a);
    }
    return h;
}

Sustained Voice(Instrument instrument)
{
    switch (instrument) {
    case Instrument::Violin:
        return { 0.07, 0.16, 5.6, 0.0040, 0.18, 0.015, 3200.0, 0.30, -0.25 };
    case Instrument::Cello:
        return { 0.12, 0.25, 5.1, 0.0045, 0.25, 0.010, 1500.0, 0.20, 0.35 };
    case Instrument::Flute:
        return { 0.05, 0.10, 5.0, 0.0035, 0.20, 0.050, 2400.0, 0.36, 0.15 };
    case Instrument::Clarinet:
        return { 0.04, 0.10, 4.5, 0.0012, 0.30, 0.010, 1800.0, 0.34, -0.1 };
    case Instrument::ReedOrgan:
        return { 0.15, 0.25, 0.0, 0.0, 1.0, 0.0, 1000.0, 0.045, -0.4 };
    default:
        return {};
    }
}

PcmSound Perform(const Score& score)
{
    const TempoMap tempo(score.bars);
    const double pieceEnd = tempo.Seconds(double(score.bars) * kBeatsPerBar);
    const double length = pieceEnd + 3.5;
    Stereo mix;
    mix.left.assign(size_t(length * kRate), 0.0f);
    mix.right.assign(mix.left.size(), 0.0f);
    Random random(0x3A176);
    std::map<std::pair<int, int>, std::vector<float>> tables; // by instrument and pitch

    for (const Note& note : score.notes) {
        const double jitter
            = note.instrument == Instrument::Guitar || note.instrument == Instrument::Bass ? 0.006 : 0.010;
        const double begin = std::max(0.0, tempo.Seconds(note.beat) + jitter * random.Bipolar());
        const double end = tempo.Seconds(note.beat + note.beats);
        const double hz = Hz(note.pitch);
        // The last chord dies away; every other note stops at its end.
        const bool last = end > pieceEnd - 1e-6;
        const double pluckRelease = last ? 2.0 : 0.08;
        switch (note.instrument) {
        case Instrument::Guitar:
            RenderPlucked(mix, hz, begin, end, pluckRelease, note.velocity, 2.2, 0.55, 0.4, 0.4, random);
            break;
        case Instrument::Bass:
            RenderPlucked(mix, hz, begin, end, pluckRelease, note.velocity, 1.3, 0.25, 0.8, 0.05, random);
            break;
        case Instrument::Glockenspiel:
            RenderBell(mix, hz, begin, note.velocity, 0.10, 0.3);
            break;
        default: {
            std::vector<float>& table = tables[{ int(note.instrument), note.pitch }];
            if (table.empty())
                table = Wavetable(Harmonics(note.instrument, hz));
            Sustained voice = Voice(note.instrument);
            if (last)
                voice.release = 2.0;
            // Legato: a sustained note lasts until the next begins.
            RenderSustained(mix, table, voice, hz, begin, end + 0.02, note.velocity, random);
            if (note.instrument == Instrument::ReedOrgan) // a second reed, a shade sharp
                RenderSustained(mix, table, voice, hz * 1.0012, begin, end + 0.02, note.velocity, random);
            break;
        }
        }
    }

    // A small hall: eight damped combs and four all-passes a side
    // (Schroeder and Moorer), the right side's delays a little longer.
    PcmSound sound;
    sound.rate = kRate;
    sound.channels = 2;
    sound.samples.resize(mix.left.size() * 2);
    static const int kCombs[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    static const int kAllPasses[] = { 556, 441, 341, 225 };
    for (int side = 0; side < 2; ++side) {
        const std::vector<float>& dry = side == 0 ? mix.left : mix.right;
        const std::vector<float>& other = side == 0 ? mix.right : mix.left;
        const int spread = side * 23;
        std::vector<std::vector<float>> combs, passes;
        std::vector<double> damping(8, 0.0);
        std::vector<size_t> combAt(8, 0), passAt(4, 0);
        for (int c : kCombs)
            combs.emplace_back(size_t(c + spread), 0.0f);
        for (int a : kAllPasses)
            passes.emplace_back(size_t(a + spread), 0.0f);
        const double feedback = 0.80, damp = 0.3, wet = 0.16;
        for (size_t i = 0; i < dry.size(); ++i) {
            const double input = (dry[i] + other[i]) * 0.015;
            double v = 0.0;
            for (size_t c = 0; c < 8; ++c) {
                float& cell = combs[c][combAt[c]];
                const double out = cell;
                damping[c] = out * (1.0 - damp) + damping[c] * damp;
                cell = float(input + damping[c] * feedback);
                combAt[c] = combAt[c] + 1 == combs[c].size() ? 0 : combAt[c] + 1;
                v += out;
            }
            for (size_t a = 0; a < 4; ++a) {
                float& cell = passes[a][passAt[a]];
                const double buffered = cell;
                cell = float(v + buffered * 0.5);
                v = buffered - v;
                passAt[a] = passAt[a] + 1 == passes[a].size() ? 0 : passAt[a] + 1;
            }
            sound.samples[i * 2 + side] = float(dry[i] + wet * v * 6.0);
        }
    }
    Normalize(sound.samples, 0.84f);
    // A short fade so the loop back to the start is silent on both sides.
    const size_t fade = kRate / 2;
    const size_t frames = sound.Frames();
    for (size_t i = 0; i < fade && i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            sound.samples[(frames - 1 - i) * 2 + c] *= float(i) / float(fade);
    return sound;
}

} // namespace

void BuildMusic(Context& context)
{
    const PcmSound sound = Perform(Compose());
    context.Write("agriculturial airplane_007.ogg", EncodeOggVorbis(sound, 0.3f, 0x200));
    if (!context.previewDir.empty())
        context.Preview("agriculturial airplane_007.ogg", Spectrogram(sound, 1400, 400));
}

} // namespace content
