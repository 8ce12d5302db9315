/*
 * Turns raw samples into Ogg Vorbis bytes and provides the noise, filter and picture helpers
 * around them. Encoding runs in a fixed order: three header packets on pages of their own, then
 * clamped samples in chunks, then an end mark and a last flush, with one struct holding the
 * library states throughout. The filter designs share one helper for their angle terms and return
 * normalised coefficients with empty history. The picture pushes one window of samples per column
 * through the in-place transform.
 */
#include "audio.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

namespace content {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Copies the page at once, because libogg's page points into the stream's own buffers, which later
// stream calls may reuse.
void AppendPage(Bytes& out, const ogg_page& page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// The libvorbis and libogg states of one encoding, released in every case.
struct VorbisEncoder {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // Both stay false until their states are set up, so when a refused quality throws, the
    // destructor leaves dsp, block and stream alone.
    bool analysis = false, streamOpen = false;

    VorbisEncoder()
    {
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~VorbisEncoder()
    {
        if (streamOpen)
            ogg_stream_clear(&stream);
        if (analysis) {
            // Teardown runs against the order of setup: the block refers to dsp, and dsp refers to
            // info, so info goes last.
            vorbis_block_clear(&block);
            vorbis_dsp_clear(&dsp);
        }
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    // A copy would make two destructors free the same library memory.
    VorbisEncoder(const VorbisEncoder&) = delete;
    VorbisEncoder& operator=(const VorbisEncoder&) = delete;

    // Hands every finished packet to the stream and every full page to out.
    void Drain(Bytes& out)
    {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is taken here: the null hands the block to the bitrate manager, which
            // gives out packets in the inner loop.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                ogg_page page;
                // Yields a page once enough data has gathered; the remainder stays in the stream
                // for a later call or the final flush.
                while (ogg_stream_pageout(&stream, &page) != 0)
                    AppendPage(out, page);
            }
        }
    }
};

} // namespace

void Fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // Puts the input in bit-reversed order, with j counting as i does but carrying from the top
    // bit down. For n = 8, i = 1, 2, 3 give j = 4, 2, 6, so 1 and 4 swap, then 3 and 6. The test i
    // < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 into ones of len. A power of two is
    // required: with n = 6, the pass at len = 4 would reach a[6].
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

Bytes EncodeOggVorbis(const PcmSound& sound, float quality, int serial)
{
    if (sound.channels < 1 || sound.channels > 2 || sound.rate < 8000 || sound.rate > 192000
        || sound.samples.size() % size_t(sound.channels) != 0)
        throw std::runtime_error("EncodeOggVorbis: unsupported format (" + std::to_string(sound.channels)
            + " channels at " + std::to_string(sound.rate) + " Hz)");
    VorbisEncoder e;
    if (vorbis_encode_init_vbr(&e.info, sound.channels, sound.rate, quality) != 0)
        throw std::runtime_error("EncodeOggVorbis: the encoder refuses quality " + std::to_string(quality));
    // The tag travels in the comment header, so it must be added before the headers are made
    // below.
    vorbis_comment_add_tag(&e.comment, "ENCODER", "Aerolume content generator");
    if (vorbis_analysis_init(&e.dsp, &e.info) != 0 || vorbis_block_init(&e.dsp, &e.block) != 0)
        throw std::runtime_error("EncodeOggVorbis: the encoder cannot start");
    e.analysis = true;
    ogg_stream_init(&e.stream, serial);
    e.streamOpen = true;

    Bytes out;
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&e.dsp, &e.comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&e.stream, &header);
    ogg_stream_packetin(&e.stream, &commentHeader);
    ogg_stream_packetin(&e.stream, &codeHeader);
    // The audio starts on a page of its own, as decoders expect.
    ogg_page page;
    // Flushing forces out a partly filled page, where pageout would wait for more data.
    while (ogg_stream_flush(&e.stream, &page) != 0)
        AppendPage(out, page);

    const size_t frames = sound.Frames();
    constexpr size_t kChunk = 4096;
    for (size_t at = 0; at < frames; at += kChunk) {
        const size_t n = std::min(kChunk, frames - at);
        // Commit no more frames than were requested here. 10000 frames go in as 4096, 4096 and
        // 1808.
        float** buffer = vorbis_analysis_buffer(&e.dsp, int(n));
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < sound.channels; ++c)
                buffer[c][i] = std::clamp(sound.samples[(at + i) * sound.channels + c], -1.0f, 1.0f);
        vorbis_analysis_wrote(&e.dsp, int(n));
        e.Drain(out);
    }
    // Lets the encoder finish the blocks it was holding back for more input, hence the second
    // Drain.
    vorbis_analysis_wrote(&e.dsp, 0); // end of stream
    e.Drain(out);
    while (ogg_stream_flush(&e.stream, &page) != 0)
        AppendPage(out, page);
    return out;
}

std::uint64_t Random::Next()
{
    // Unsigned overflow wraps by definition. Adding an odd constant visits all 2^64 states before
    // repeating, so a seed of 0 works too. Changing a constant changes every sound made from a
    // seed.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::Uniform()
{
    // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53: 0 can occur,
    // 1 cannot.
    return double(Next() >> 11) * (1.0 / 9007199254740992.0);
}

namespace {

struct Rbj {
    double w, cs, alpha;
    // The frequency is held below half the rate: at 44100 Hz, a request for 30000 becomes 21609.
    // Members initialise in declaration order, so w must stay first; q must not be 0.
    Rbj(double rate, double hz, double q)
        : w(2.0 * kPi * std::clamp(hz, 1.0, rate * 0.49) / rate)
        , cs(std::cos(w))
        , alpha(std::sin(w) / (2.0 * q))
    {
    }
};

} // namespace

Biquad Biquad::LowPass(double rate, double hz, double q)
{
    Rbj r(rate, hz, q);
    Biquad f;
    // Dividing all coefficients by a0 lets Process do without it. The gain is 1 at 0 Hz.
    const double a0 = 1 + r.alpha;
    f.b0 = (1 - r.cs) / 2 / a0;
    f.b1 = (1 - r.cs) / a0;
    f.b2 = f.b0;
    f.a1 = -2 * r.cs / a0;
    f.a2 = (1 - r.alpha) / a0;
    return f;
}

Biquad Biquad::HighPass(double rate, double hz, double q)
{
    Rbj r(rate, hz, q);
    Biquad f;
    const double a0 = 1 + r.alpha;
    f.b0 = (1 + r.cs) / 2 / a0;
    // The b terms sum to zero, so a constant offset is removed, while the gain at half the rate is
    // 1.
    f.b1 = -(1 + r.cs) / a0;
    f.b2 = f.b0;
    f.a1 = -2 * r.cs / a0;
    f.a2 = (1 - r.alpha) / a0;
    return f;
}

Biquad Biquad::BandPass(double rate, double hz, double q)
{
    Rbj r(rate, hz, q);
    Biquad f;
    const double a0 = 1 + r.alpha;
    // A larger q makes alpha smaller and the band narrower.
    f.b0 = r.alpha / a0;
    f.b1 = 0;
    f.b2 = -r.alpha / a0;
    f.a1 = -2 * r.cs / a0;
    f.a2 = (1 - r.alpha) / a0;
    return f;
}

Biquad Biquad::Peak(double rate, double hz, double q, double gainDb)
{
    Rbj r(rate, hz, q);
    // The square root of the amplitude gain, since it is applied once above and once below: 6 dB
    // gives about 1.41 here and 2 at the centre. At 0 dB the filter changes nothing.
    const double a = std::pow(10.0, gainDb / 40.0);
    Biquad f;
    const double a0 = 1 + r.alpha / a;
    f.b0 = (1 + r.alpha * a) / a0;
    f.b1 = -2 * r.cs / a0;
    f.b2 = (1 - r.alpha * a) / a0;
    f.a1 = -2 * r.cs / a0;
    f.a2 = (1 - r.alpha / a) / a0;
    return f;
}

void FilterLoop(std::vector<float>& loop, Biquad filter)
{
    filter.Reset();
    // The outputs are dropped and the loop stays unaltered; a Reset between the passes would bring
    // the seam back.
    for (float x : loop)
        filter.Process(x);
    for (float& x : loop)
        x = filter.Process(x);
}

void Normalize(std::vector<float>& samples, float peak)
{
    float largest = 0.0f;
    for (float x : samples)
        largest = std::max(largest, std::fabs(x));
    // Silence is left as it is, avoiding a division by zero. Quiet input is raised: a largest
    // value of 0.25 with peak 0.7 scales by 2.8.
    if (largest > 0.0f)
        for (float& x : samples)
            x *= peak / largest;
}

Image Spectrogram(const PcmSound& sound, int width, int height)
{
    constexpr int kWindow = 2048;
    constexpr int kLevelStrip = 24;
    const int specHeight = std::max(1, height - kLevelStrip);
    Image image(width, height, { 0, 0, 0, 1 });
    const size_t frames = sound.Frames();
    if (frames == 0 || width <= 0)
        return image;
    std::vector<std::complex<double>> bins(kWindow);
    for (int x = 0; x < width; ++x) {
        const size_t first = frames * size_t(x) / size_t(width);
        // With fewer frames than columns, a column still covers one frame.
        const size_t last = std::max(first + 1, frames * size_t(x + 1) / size_t(width));
        double peak = 0.0;
        for (size_t i = first; i < last && i < frames; ++i)
            for (int c = 0; c < sound.channels; ++c)
                peak = std::max(peak, double(std::fabs(sound.samples[i * sound.channels + c])));
        // The window keeps its length whatever the column's width, so neighbouring windows may
        // overlap; past the end it is filled with zeros.
        for (int i = 0; i < kWindow; ++i) {
            const size_t at = first + size_t(i);
            double v = 0.0;
            if (at < frames)
                for (int c = 0; c < sound.channels; ++c)
                    v += sound.samples[at * sound.channels + c];
            // Fades the window's ends to zero, so that the cut edges do not smear energy across
            // the bins.
            const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * i / (kWindow - 1));
            bins[i] = v / sound.channels * hann;
        }
        Fft(bins);
        for (int y = 0; y < specHeight; ++y) {
            // 20 Hz at the bottom row up to half the rate at the top.
            const double t = double(specHeight - 1 - y) / double(std::max(1, specHeight - 1));
            const double hz = 20.0 * std::pow(sound.rate / 2.0 / 20.0, t);
            // At 44100 Hz a bin is about 21.5 Hz wide: 20 Hz would fall in bin 0, the constant
            // offset, and is moved to 1; the top row is moved from 1024 to 1023.
            const int bin = std::clamp(int(hz * kWindow / sound.rate), 1, kWindow / 2 - 1);
            // A full-scale sine centred on a bin reaches about kWindow / 4 after the Hann window,
            // so it reads 0 dB. The tiny addend keeps the logarithm finite in silence.
            const double db = 20.0 * std::log10(std::abs(bins[bin]) / (kWindow / 4.0) + 1e-9);
            const float level = float(std::clamp((db + 90.0) / 90.0, 0.0, 1.0));
            image.At(x, y) = { level * level, level, std::sqrt(level) * 0.8f, 1 };
        }
        // A peak of 0.5 fills 12 of the 24 rows; capping at 1 keeps louder samples inside the
        // strip.
        const int bar = int(std::round(std::min(peak, 1.0) * kLevelStrip));
        for (int y = 0; y < kLevelStrip && specHeight + y < height; ++y)
            image.At(x, height - 1 - y) = y < bar
                ? (peak > 0.99 ? Color { 1, 0.2f, 0.1f, 1 } : Color { 0.9f, 0.9f, 0.9f, 1 })
                : Color { 0.1f, 0.1f, 0.1f, 1 };
    }
    return image;
}

} // namespace content
