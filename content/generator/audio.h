// Sound helpers of the content generator: deterministic noise, filters, an
// OGG Vorbis encoder (libvorbisenc) and a spectrogram picture for review.
#pragma once

#include "files.h"
#include "image.h"

#include <cstdint>
#include <complex>
#include <vector>

namespace content {

// Samples in -1..1, channels interleaved.
struct PcmSound {
    int rate = 44100;
    int channels = 1;
    std::vector<float> samples;

    size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
    double Seconds() const { return rate > 0 ? double(Frames()) / rate : 0.0; }
};

// OGG Vorbis, variable bit rate at the given quality (-0.1..1). The stream
// serial number is fixed by the caller, so the same samples give the same
// bytes. Samples beyond -1..1 are clamped. Throws std::runtime_error when the
// encoder refuses the format.
Bytes EncodeOggVorbis(const PcmSound& sound, float quality, int serial);

// A small, fast and reproducible generator (splitmix64); the same seed gives
// the same numbers on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed)
    {
    }
    std::uint64_t Next();
    double Uniform(); // 0..1
    double Bipolar() { return Uniform() * 2.0 - 1.0; } // -1..1
    double Range(double lo, double hi) { return lo + (hi - lo) * Uniform(); }

private:
    std::uint64_t m_state;
};

// A second-order section (RBJ cookbook designs), direct form I.
class Biquad {
public:
    static Biquad LowPass(double rate, double hz, double q = 0.7071);
    static Biquad HighPass(double rate, double hz, double q = 0.7071);
    static Biquad BandPass(double rate, double hz, double q); // 0 dB at the centre
    static Biquad Peak(double rate, double hz, double q, double gainDb);

    float Process(float x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return float(y);
    }
    void Reset() { x1 = x2 = y1 = y2 = 0; }

private:
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// Filters a loop as if it repeated forever: the filter runs over the loop
// once to settle, then again for the output, so the last sample leads into
// the first without a step (for filters that settle within one loop).
void FilterLoop(std::vector<float>& loop, Biquad filter);

// Scales the samples so that the largest magnitude is peak.
void Normalize(std::vector<float>& samples, float peak);

// The discrete Fourier transform in place, of a power-of-two size
// (radix 2, decimation in time): a[k] becomes sum of a[n] e^(-2 pi i k n / N).
void Fft(std::vector<std::complex<double>>& a);

// A picture of the sound for review: time left to right, 0 to rate/2 Hz
// bottom to top on a logarithmic axis, level in dB as brightness; a strip
// at the bottom shows the peak level of each column.
Image Spectrogram(const PcmSound& sound, int width, int height);

} // namespace content
