// Sound fixtures for the audio tests.
#include "audio_files.h"
#include "private_folder.h"

#include <dirent.h>
#include <unistd.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace audio_test {

std::string MakeTempFolder()
{
    return testsupport::MakePrivateFolder("audio").string();
}

// The length is cut down to whole frames: 0.5 s at 22050 Hz is 11025 frames, so 22050 values in
// stereo. The amplitude has to stay within -1 to 1, or the scaled sample no longer fits 16 bits.
std::vector<int16_t> Tone(double frequency, double amplitude, double seconds, int rate, int channels)
{
    size_t frames = size_t(seconds * rate);
    std::vector<int16_t> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        double v = amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate);
        for (int c = 0; c < channels; ++c)
            out[i * size_t(channels) + size_t(c)] = int16_t(std::lrint(v * 32767.0));
    }
    return out;
}

std::vector<int16_t> Noise(double amplitude, double seconds, int rate, int channels, unsigned seed)
{
    // The generator is made anew from the seed on each call, so equal arguments give equal
    // samples.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    size_t frames = size_t(seconds * rate);
    std::vector<int16_t> out(frames * size_t(channels));
    double state = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        // A step keeps 0.9 of the state and adds up to 0.4 either way, so the state could climb
        // towards 4. The clamp on the next line keeps the sample within the amplitude.
        state = 0.9 * state + 0.1 * uniform(random) * 4.0; // a gentle low-pass
        double v = std::clamp(state, -1.0, 1.0) * amplitude;
        for (int c = 0; c < channels; ++c)
            out[i * size_t(channels) + size_t(c)] = int16_t(std::lrint(v * 32767.0));
    }
    return out;
}

namespace {

// Lowest byte first, as RIFF stores numbers: 44100 (0xAC44) becomes 44 AC 00 00.
void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

} // namespace

// The claimed size is written as given and need not match the body, which lets a test build a
// chunk that misstates its length.
std::string Chunk(const char id[4], uint32_t claimedSize, const std::string& body)
{
    std::string s(id, 4);
    Put32(s, claimedSize);
    s += body;
    // RIFF chunks start at even offsets. A body of 3 bytes gets one zero after it, and the pad is
    // not counted in the size field.
    if (body.size() & 1)
        s.push_back('\0');
    return s;
}

std::string Chunk(const char id[4], const std::string& body)
{
    return Chunk(id, uint32_t(body.size()), body);
}

// The 16 bytes of a PCM format chunk, in the order the format fixes. Two channels of 16 bits make
// an align of 4 bytes per frame, and at 44100 Hz 176400 bytes per second.
std::string FmtBody(int channels, int rate, int bits)
{
    std::string s;
    int align = channels * bits / 8;
    // Format tag 1 stands for plain integer PCM.
    Put16(s, 1);
    Put16(s, uint16_t(channels));
    Put32(s, uint32_t(rate));
    Put32(s, uint32_t(rate * align));
    Put16(s, uint16_t(align));
    Put16(s, uint16_t(bits));
    return s;
}

// The form type is part of the body, so the outer size counts its four bytes too.
std::string Riff(const std::string& formType, const std::string& body)
{
    return Chunk("RIFF", formType + body);
}

// Copies the samples in the machine's own byte order, which is that of WAVE on a little-endian
// host.
std::string Bytes(const std::vector<int16_t>& samples)
{
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

// For N bytes of samples the outer size comes to 36 + N: 4 for the form type, 24 for the format
// chunk with its header, 8 for the data chunk's header.
std::string WaveFile(const std::vector<int16_t>& samples, int rate, int channels)
{
    return Riff("WAVE", Chunk("fmt ", FmtBody(channels, rate, 16)) + Chunk("data", Bytes(samples)));
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Samples go into the analysis state, which cuts them into blocks; an analysed block passes
// through the bitrate manager and comes out as packets, and the Ogg stream gathers packets into
// the pages written to the file.
bool WriteOgg(const std::string& path, const std::vector<int16_t>& samples, int rate, int channels)
{
    vorbis_info info;
    vorbis_info_init(&info);
    // Refused when the encoder has no mode for this rate and channel count. Only the info
    // structure exists at this point, so it alone is cleared.
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.6f) != 0) {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // The serial number tells apart the logical streams of a file; with a single stream any number
    // will do.
    ogg_stream_init(&stream, 1);
    std::ofstream out(path, std::ios::binary);
    ogg_page page;
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    // Flushing forces out a page even when it is not full. The audio must begin on a page of its
    // own after the three headers, so they cannot wait for more data.
    while (ogg_stream_flush(&stream, &page)) {
        out.write(reinterpret_cast<char*>(page.header), page.header_len);
        out.write(reinterpret_cast<char*>(page.body), page.body_len);
    }
    const size_t frames = samples.size() / size_t(channels);
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        // Once the samples are used up n is 0, which tells the encoder that the input has ended:
        // 2500 frames go in as 1024, 1024, 452 and then 0.
        size_t n = std::min<size_t>(1024, frames - done);
        if (n == 0)
            vorbis_analysis_wrote(&dsp, 0);
        else {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            // The encoder takes one float array per channel, so the interleaved samples are split
            // up: in stereo, frame 3 comes from indices 6 and 7.
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = float(samples[(done + i) * size_t(channels) + size_t(c)]) / 32768.0f;
            vorbis_analysis_wrote(&dsp, int(n));
            done += n;
        }
        // The encoder holds samples back until it has enough for a block, so one round may yield
        // no block and another several.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) {
                    out.write(reinterpret_cast<char*>(page.header), page.header_len);
                    out.write(reinterpret_cast<char*>(page.body), page.body_len);
                    // The page with the last packet carries the end mark. The outer loop goes on
                    // until that page is written, not merely until the samples are used up.
                    if (ogg_page_eos(&page))
                        eos = true;
                }
            }
        }
    }
    // The block and the analysis state refer to the info structure, so it is cleared last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    // The stream remembers a failed open or write, so this one test covers all the output above.
    return bool(out);
}

// The sync layer gets the whole file at once and finds the pages in it; the stream joins their
// contents into packets. It takes the serial number of the first page, and ogg_stream_pagein
// refuses pages with another.
std::vector<std::string> OggPackets(const std::string& file)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    ogg_stream_state stream;
    bool started = false;
    std::vector<std::string> packets;
    ogg_page page;
    // Any result but 1 ends the loop: 0 when no whole page is left, -1 when bytes had to be
    // skipped to find one. Packets after such a gap are not returned.
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        // A packet may span pages and comes out once its last part is in. Its bytes lie in the
        // stream's own buffer, which later pages reuse, hence the copy.
        while (ogg_stream_packetout(&stream, &packet) == 1)
            packets.emplace_back(reinterpret_cast<const char*>(packet.packet), size_t(packet.bytes));
    }
    // Without a single page the stream was never initialised and must not be cleared.
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

// Converts the samples to the encoder's format frame by frame, encodes them and hands the packets
// to the container. The do-while block runs once: a setup step that fails breaks out to the shared
// cleanup with ok still false.
bool WriteEncoded(const std::string& path, const std::string& format, const std::vector<int16_t>& samples, int rate,
    int channels, const char* codecName)
{
    AVFormatContext* container = nullptr;
    if (avformat_alloc_output_context2(&container, nullptr, format.c_str(), path.c_str()) < 0 || !container)
        return false;
    const AVCodec* codec
        = codecName ? avcodec_find_encoder_by_name(codecName) : avcodec_find_encoder(container->oformat->audio_codec);
    bool ok = false;
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVStream* stream = context ? avformat_new_stream(container, nullptr) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    SwrContext* swr = nullptr;
    do {
        if (!stream || !frame || !packet)
            break;
        context->sample_rate = rate;
        av_channel_layout_default(&context->ch_layout, channels);
        // Takes the first sample format the encoder lists; the resampler set up below converts the
        // 16-bit input to it.
        context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        context->bit_rate = 128000;
        // One tick is one sample, so the pts of a frame is simply the number of samples before it.
        context->time_base = AVRational { 1, rate };
        // Containers such as MP4 keep the codec's setup data in their own header. The encoder has
        // to know this before it is opened.
        if (container->oformat->flags & AVFMT_GLOBALHEADER)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(context, codec, nullptr) < 0)
            break;
        // Opening the encoder fills in its setup data and frame size, so the parameters can be
        // copied only after it.
        avcodec_parameters_from_context(stream->codecpar, context);
        // This is a request: avformat_write_header may choose another time base, which is why
        // drain rescales the timestamps.
        stream->time_base = context->time_base;
        if (avio_open(&container->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            break;
        if (avformat_write_header(container, nullptr) < 0)
            break;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, channels);
        if (swr_alloc_set_opts2(
                &swr, &context->ch_layout, context->sample_fmt, rate, &layout, AV_SAMPLE_FMT_S16, rate, 0, nullptr)
                < 0
            || swr_init(swr) < 0)
            break;
        // Encoders that take frames of any length report a frame size of 0.
        const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
        const size_t frames = samples.size() / size_t(channels);
        int64_t pts = 0;
        // Writes the packets that are ready. The encoder may keep frames back, so a call can write
        // none; avcodec_receive_packet then returns an error, which ends the loop until more is
        // sent.
        auto drain = [&]() {
            while (avcodec_receive_packet(context, packet) == 0) {
                av_packet_rescale_ts(packet, context->time_base, stream->time_base);
                packet->stream_index = stream->index;
                av_interleaved_write_frame(container, packet);
            }
        };
        for (size_t done = 0; done < frames;) {
            // The last frame may be short: 8820 samples at 1152 a frame make 7 full ones and one
            // of 756.
            int n = int(std::min<size_t>(size_t(frameSize), frames - done));
            // Lets go of the previous buffer, to which the encoder may still hold a reference. It
            // also resets the frame's fields, so they are all set again.
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = context->sample_fmt;
            av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
            frame->sample_rate = rate;
            if (av_frame_get_buffer(frame, 0) < 0)
                break;
            const uint8_t* in = reinterpret_cast<const uint8_t*>(samples.data() + done * size_t(channels));
            swr_convert(swr, frame->data, n, &in, n);
            frame->pts = pts;
            pts += n;
            done += size_t(n);
            if (avcodec_send_frame(context, frame) < 0)
                break;
            drain();
        }
        // A null frame tells the encoder that the input is over. The packets it kept back then
        // come out, and they must be written before the trailer.
        avcodec_send_frame(context, nullptr);
        drain();
        av_write_trailer(container);
        ok = true;
    } while (false);
    // These calls accept pointers that are still null, so the cleanup serves early exits too. The
    // output file is closed before the container that refers to it is freed.
    swr_free(&swr);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (container && container->pb)
        avio_closep(&container->pb);
    avformat_free_context(container);
    return ok;
}

namespace {

// Bits written from the most significant end, as codecs read them.
struct Bits {
    std::string bytes;
    // Bits written so far; used % 8 is the next position in the last byte, and at 0 a new byte is
    // begun.
    int used = 0;
    // Appends the low `count` bits (32 at most), highest first. Put(1, 3) on an empty object
    // writes 001 and leaves the byte 0x20; bits not yet written stay 0.
    void Put(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            if (used % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() = char(uint8_t(bytes.back()) | (0x80 >> (used % 8)));
            ++used;
        }
    }
};
// An MP4 of the Apple Lossless packets given (bytes, samples each), with
// the stream parameters of `from` and the frame length given.
bool WriteAlacPackets(const std::string& from, const std::string& to,
    const std::vector<std::pair<std::string, int>>& packets, uint32_t frameLength)
{
    // The input is opened for the parameters of its first stream; its sound is not copied.
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0)
        return false;
    AVFormatContext* out = nullptr;
    AVPacket* p = av_packet_alloc();
    bool ok = avformat_find_stream_info(in, nullptr) >= 0
        && avformat_alloc_output_context2(&out, nullptr, "ipod", to.c_str()) >= 0;
    AVStream* s = ok ? avformat_new_stream(out, nullptr) : nullptr;
    // The setup data must hold 16 bytes at least, since bytes 12 to 15 are overwritten below.
    ok = s && avcodec_parameters_copy(s->codecpar, in->streams[0]->codecpar) >= 0 && s->codecpar->extradata_size >= 16;
    if (ok) {
        // Big-endian: a frame length of 1 << 20 is stored as 00 10 00 00.
        for (int i = 0; i < 4; ++i)
            s->codecpar->extradata[12 + i] = uint8_t(frameLength >> (24 - 8 * i));
        s->time_base = AVRational { 1, 44100 };
    }
    ok = ok && avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    int64_t at = 0;
    for (size_t i = 0; ok && i < packets.size(); ++i) {
        av_new_packet(p, int(packets[i].first.size()));
        memcpy(p->data, packets[i].first.data(), packets[i].first.size());
        // `at` counts the samples of the packets before this one. It is rescaled because writing
        // the header may have replaced the stream's time base.
        p->pts = p->dts = av_rescale_q(at, AVRational { 1, 44100 }, s->time_base);
        p->duration = av_rescale_q(packets[i].second, AVRational { 1, 44100 }, s->time_base);
        p->stream_index = 0;
        at += packets[i].second;
        ok = av_interleaved_write_frame(out, p) >= 0;
        av_packet_unref(p);
    }
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&p);
    if (out && out->pb)
        avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok;
}

// The packets of `file` (an MP4 of Apple Lossless made by the encoder),
// each made to carry its own length (4096 samples where the encoder left it
// to the stream's frame length), with their lengths; empty on failure.
std::vector<std::pair<std::string, int>> AlacPacketsWithTheirLengths(const std::string& file)
{
    std::vector<std::pair<std::string, int>> packets;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) < 0)
        return packets;
    AVPacket* p = av_packet_alloc();
    bool ok = avformat_find_stream_info(in, nullptr) >= 0;
    while (ok && av_read_frame(in, p) >= 0) {
        // A pair's header: 3 bits of tag, 16 unused, the length flag at
        // bit 19, 3 bits more, then (when flagged) a 32-bit length.
        const auto bit = [p](size_t i) { return (p->data[i / 8] >> (7 - i % 8)) & 1; };
        const size_t bits = size_t(p->size) * 8;
        // The longest header ends after 23 + 32 = 55 bits. Requiring more keeps the reads below
        // inside the packet.
        ok = bits > 55;
        if (!ok)
            break;
        Bits packet;
        int samples = 0;
        for (size_t i = 0; i < 19; ++i)
            packet.Put(bit(i), 1);
        // With the flag clear, it is set and a 32-bit length slipped in after bit 22. The rest
        // moves by exactly four bytes, so the packet still ends on a byte boundary.
        if (bit(19) == 0) {
            packet.Put(1, 1);
            for (size_t i = 20; i < 23; ++i)
                packet.Put(bit(i), 1);
            packet.Put(4096, 32);
            samples = 4096;
            for (size_t i = 23; i < bits; ++i)
                packet.Put(bit(i), 1);
        } else {
            // With the flag set, the packet is copied unchanged and its length read from bits 23
            // to 54, highest first.
            for (size_t i = 19; i < bits; ++i)
                packet.Put(bit(i), 1);
            for (size_t i = 23; i < 55; ++i)
                samples = samples * 2 + bit(i);
        }
        packets.emplace_back(packet.bytes, samples);
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&in);
    if (!ok)
        packets.clear();
    return packets;
}

} // namespace

// Encodes a short tone to borrow its stream parameters, composes one failing packet bit by bit and
// writes it 400 times. The packet comes to 1,914 bits, so 240 bytes, and the 400 to 96,000.
bool WriteSlowFailingAlac(const std::string& path, bool afterAPlayableStart)
{
    const std::string one = path + ".source.m4a";
    if (!WriteEncoded(one, "ipod", Tone(440.0, 0.5, 0.2, 44100, 2), 44100, 2, "alac"))
        return false;
    Bits packet;
    // A pair of channels: its tag and unused bits, a length of its own, no
    // extra bits, compressed; 1,000,000 samples; no decorrelation.
    packet.Put(1, 3);
    packet.Put(0, 4 + 12);
    packet.Put(1, 1);
    packet.Put(0, 2 + 1);
    // Stays below the frame length of 1 << 20 (1,048,576) passed to WriteAlacPackets below, the
    // most samples the stream allows a packet.
    packet.Put(1000000, 32);
    packet.Put(0, 8 + 8);
    // Each channel: prediction type 0, shift 9, no history, 30 taps of 1.
    for (int channel = 0; channel < 2; ++channel) {
        packet.Put(0, 4);
        packet.Put(9, 4);
        packet.Put(0, 3);
        packet.Put(30, 5);
        for (int tap = 0; tap < 30; ++tap)
            packet.Put(1, 16);
    }
    // Each channel's residues: runs of 65,535 zeros, each after one sample.
    for (int channel = 0; channel < 2; ++channel)
        for (int run = 0; run < 16; ++run) {
            // A run costs 26 bits and stands for 65,536 samples. Sixteen of them cover 1,048,576,
            // enough for the 1,000,000 the packet claims.
            packet.Put(0, 1);
            packet.Put(0x1FF, 9);
            packet.Put(65535, 16);
        }
    // A second pair, for which the stream has no channels.
    packet.Put(1, 3);
    packet.Put(0, 16);
    // The encoder's packets first, where asked: they carry their own length,
    // since the stream's frame length is raised for the failing ones.
    std::vector<std::pair<std::string, int>> packets;
    if (afterAPlayableStart) {
        packets = AlacPacketsWithTheirLengths(one);
        if (packets.empty()) {
            std::remove(one.c_str());
            return false;
        }
    }
    // In the container's timing each failing packet lasts 4096 samples, whatever its own header
    // claims.
    packets.insert(packets.end(), 400, { packet.bytes, 4096 });
    const bool ok = WriteAlacPackets(one, path, packets, 1u << 20);
    std::remove(one.c_str());
    return ok;
}

// Frame i lies at 2 * i and 2 * i + 1, so the vector must hold first + count frames. A sine of
// amplitude 0.5 measures about 0.354; a count of 0 gives 0.
double Rms(const std::vector<float>& stereo, int channel, size_t first, size_t count)
{
    double sum = 0.0;
    for (size_t i = first; i < first + count; ++i) {
        double v = stereo[2 * i + size_t(channel)];
        sum += v * v;
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

double Rms(const std::vector<int16_t>& stereo, int channel, size_t first, size_t count)
{
    double sum = 0.0;
    for (size_t i = first; i < first + count; ++i) {
        // Brings the samples to the float range, so that both overloads give comparable levels.
        double v = stereo[2 * i + size_t(channel)] / 32768.0;
        sum += v * v;
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

int CountProcEntries(const char* folder)
{
    int n = 0;
    if (DIR* d = opendir(folder)) {
        // The folder opened here is itself an open file, so a count of /proc/self/fd includes it.
        // Names that begin with a dot, such as "." and "..", are left out.
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

int CountProcEntriesOnceAt(const char* folder, int expected)
{
    // The steady clock does not jump when the system time is set, so the wait keeps its length.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int n = CountProcEntries(folder);
    while (n != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = CountProcEntries(folder);
    }
    return n;
}

long ResidentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(statm);
    }
    // The second field of statm counts resident pages. With pages of 4096 bytes, 25600 of them are
    // 102400 KB, so 100 MB, rounded down; a failed read gives 0.
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

uint64_t ReadCallsOfThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string field;
    uint64_t value = 0;
    // The file is a list of names and numbers, read in pairs up to the wanted one. Reading it
    // takes read calls too, so each use adds to what the next one reports.
    while (io >> field >> value)
        if (field == "syscr:")
            return value;
    return 0;
}

} // namespace audio_test
