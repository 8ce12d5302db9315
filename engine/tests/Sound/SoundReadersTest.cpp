// The WAVE and OGG readers: chunk parsing, sizes, and damaged input.
#include "../support/HeapInUse.h"
#include "hostile_files.h"
#include "SoundTestSupport.h"

#include <Engine/MusicPlayer.h>
#include <Engine/MusicStreams.h>
#include <Engine/SoundObject.h>
#include <Engine/SoundReaders.h>
#include <Engine/Storage.h>

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <thread>
#include <unordered_set>

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

using audio_test::Chunk;
using audio_test::FmtBody;
using audio_test::Riff;

namespace {

class Readers : public ::testing::Test {
protected:
    void SetUp() override { folder = audio_test::MakeTempFolder(); }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        std::string path = folder + "/" + name;
        audio_test::WriteFile(path, bytes);
        return path;
    }
    std::string folder;
};

struct WaveCase {
    const char* name;
    std::string bytes;
    const char* message; // the log line of the refusal, or null when the file opens
};

TEST_F(Readers, WaveChunkParsing)
{
    const std::string data = std::string(5000, '\x10');
    std::string nonPcm = FmtBody(1, 8000, 16);
    nonPcm[0] = 2; // not PCM: a size of extra bytes follows
    std::string float16 = FmtBody(1, 8000, 32);
    float16[0] = 3; // IEEE float with a fmt of 16 bytes: no size of extra bytes
    const WaveCase cases[] = {
        { "float, fmt of 16 bytes, small file", Riff("WAVE", Chunk("fmt ", float16) + Chunk("data", data)), nullptr },
        { "plain", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16)) + Chunk("data", data)), nullptr },
        { "other chunks first",
            Riff("WAVE",
                Chunk("LIST", "abc") + Chunk("fmt ", FmtBody(1, 8000, 16)) + Chunk("fact", "1234")
                    + Chunk("data", data)),
            nullptr },
        { "extended format", Riff("WAVE", Chunk("fmt ", nonPcm + std::string("\x02\x00xy", 4)) + Chunk("data", data)),
            nullptr },
        { "fmt of 14 bytes", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16).substr(0, 14)) + Chunk("data", data)),
            "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT" },
        { "not WAVE", Riff("AVI ", Chunk("fmt ", FmtBody(1, 8000, 16))), "  ReadMMIO error: not RIFF/WAVE format" },
        { "no RIFF", std::string("RIF"), "  ReadMMIO error: mmioDescend returned 109" },
        { "no fmt", Riff("WAVE", Chunk("data", data)), "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned 109" },
        { "extra bytes cut", Riff("WAVE", Chunk("fmt ", nonPcm + std::string("\x40\x00xy", 4))),
            "  ReadMMIO error: mmioRead returned != size of cbExtraBytes" },
        { "no data", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16))),
            "  WaveStartDataRead error: mmioDescend returned 109" },
        { "fmt larger than the file", Riff("WAVE", Chunk("fmt ", 0x10000000u, FmtBody(1, 8000, 16))),
            "  ReadMMIO error: mmioAscend returned 107" },
    };
    for (const WaveCase& c : cases) {
        std::string path = Write("case.wav", c.bytes);
        CWaveSoundRead reader;
        SoundLogCapture log;
        HRESULT hr = reader.Open(0, path.c_str());
        if (!c.message) {
            EXPECT_EQ(hr, 0) << c.name << log.Text();
            EXPECT_EQ(reader.GetSize(), 5000u) << c.name;
            EXPECT_EQ(reader.GetFormat().nSamplesPerSec, 8000u) << c.name;
        } else {
            EXPECT_EQ(hr, E_FAIL) << c.name;
            EXPECT_TRUE(log.Contains(std::string(c.message) + " in " + path + "\n")) << c.name << ": " << log.Text();
        }
    }
}

TEST_F(Readers, WaveSizeShrinksAsDataIsReadAndResetRewinds)
{
    std::string samples;
    for (int i = 0; i < 5000; ++i)
        samples.push_back(char(i));
    std::string path = Write("sound.wav", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 8)) + Chunk("data", samples)));
    CWaveSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), 0);
    std::vector<BYTE> buffer(5000);
    unsigned n = 0;
    ASSERT_EQ(reader.Read(1000, buffer.data(), &n), 0);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(reader.GetSize(), 4000u);
    ASSERT_EQ(reader.Read(100000, buffer.data() + 1000, &n), 0);
    EXPECT_EQ(n, 4000u);
    EXPECT_EQ(std::memcmp(buffer.data(), samples.data(), 5000), 0);
    EXPECT_EQ(reader.GetRemaining(), 0u);
    ASSERT_EQ(reader.Reset(), 0);
    EXPECT_EQ(reader.GetSize(), 5000u);
    reader.Close();
    EXPECT_EQ(reader.Read(10, buffer.data(), &n), E_FAIL);
    EXPECT_EQ(reader.GetFormat().nChannels, 1u); // the format stays
}

TEST_F(Readers, WaveFileThatCannotBeOpened)
{
    CWaveSoundRead reader;
    SoundLogCapture log;
    EXPECT_EQ(reader.Open(0, (folder + "/missing.wav").c_str()), E_FAIL);
    EXPECT_TRUE(log.Contains("  WaveOpenFile error: mmioOpen returned NULL in " + folder + "/missing.wav\n"))
        << log.Text();
    EXPECT_EQ(reader.GetFormat().wFormatTag, 0);
}

TEST_F(Readers, OggReadsInPiecesAndReportsWhatIsLeft)
{
    auto noise = audio_test::Noise(0.5, 1.0, 22050, 1, 7);
    std::string path = folder + "/mono.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, noise, 22050, 1));
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), 0);
    WAVEFORMATEX f = reader.GetFormat();
    EXPECT_EQ(f.nBlockAlign, 2);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(reader.GetSize(), 22050u * 2);
    EXPECT_NEAR(reader.GetLengthSeconds(), 1.0f, 1e-3f);
    std::vector<BYTE> buffer(50000);
    unsigned n = 0;
    ASSERT_EQ(reader.Read(10000, buffer.data(), &n), 0);
    EXPECT_EQ(n, 10000u);
    EXPECT_EQ(reader.GetRemaining(), 22050u - 5000u);
    ASSERT_EQ(reader.Read(50000, buffer.data(), &n), 0);
    EXPECT_EQ(n, 44100u - 10000u);
    EXPECT_EQ(reader.GetRemaining(), 0u);
    ASSERT_EQ(reader.Read(50000, buffer.data(), &n), 0);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(reader.Reset(), 0);
    EXPECT_EQ(reader.GetRemaining(), 22050u);
    reader.Close();
    SoundLogCapture log;
    EXPECT_EQ(reader.Read(10, buffer.data(), &n), E_FAIL);
    EXPECT_TRUE(log.Contains("  COggSoundRead::Read error: error in the stream in " + path + "\n")) << log.Text();
}

TEST_F(Readers, OggThatCannotBeOpened)
{
    struct Case {
        const char* name;
        std::string path;
        std::string message;
    } cases[] = {
        { "missing", folder + "/missing.ogg",
            "  CCOggSoundRead::Open error: fopen call failed for " + folder + "/missing.ogg\n" },
        { "empty name", "", "  CCOggSoundRead::Open error: fopen call failed for Sound id 0\n" },
        { "not OGG", Write("junk.ogg", std::string(3000, 'x')),
            "  CCOggSoundRead::Open error: ov_open returned -132 in " + folder + "/junk.ogg\n" },
        { "a WAVE file, named", Write("wave.ogg", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16)))),
            "wave.ogg: not an OGG Vorbis file\n" },
        { "empty file", Write("empty.ogg", ""),
            "  CCOggSoundRead::Open error: ov_open returned -132 in " + folder + "/empty.ogg\n" },
    };
    for (const Case& c : cases) {
        COggSoundRead reader;
        SoundLogCapture log;
        EXPECT_EQ(reader.Open(0, c.path.c_str()), E_FAIL) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name << ": " << log.Text();
    }
}

// A WAVE file larger than a sound may be is refused before reading, as an
// OGG file is, though mmio's offsets would reach it (it used to open).
TEST_F(Readers, WaveFileLargerThanASoundIsRefused)
{
    const std::string path
        = Write("large.wav", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16)) + Chunk("data", 0x7FFFFF00u, "")));
    std::filesystem::resize_file(path, Storage::kMaxSoundFileBytes + 1);
    CWaveSoundRead reader;
    SoundLogCapture log;
    EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL);
    EXPECT_TRUE(log.Contains("The sound file " + path + " holds " + std::to_string(Storage::kMaxSoundFileBytes + 1)))
        << log.Text();
    EXPECT_EQ(reader.GetSize(), 0u);
}

// A sound name linked to a device, a FIFO, a folder or a huge file: both
// readers refuse it before reading, naming it in the log.
class ReadersHostileFile : public Readers, public ::testing::WithParamInterface<testsupport::HostileCase> { };

TEST_P(ReadersHostileFile, IsRefusedBeforeReading)
{
    for (const char* name : { "/engine.ogg", "/engine.wav" }) {
        const std::string path = folder + name;
        testsupport::MakeHostileFile(path, GetParam().kind);
        COggSoundRead ogg;
        CWaveSoundRead wave;
        SoundLogCapture log;
        CSoundRead& reader = std::string(name).find(".ogg") != std::string::npos ? static_cast<CSoundRead&>(ogg)
                                                                                 : static_cast<CSoundRead&>(wave);
        EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL) << name;
        EXPECT_TRUE(log.Contains(path)) << log.Text();
        EXPECT_EQ(reader.GetSize(), 0u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadersHostileFile, ::testing::ValuesIn(testsupport::kHostileFiles),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Readers, DamagedOggPageGivesAnErrorOrFewerSamplesButNoCrash)
{
    auto noise = audio_test::Noise(0.5, 2.0, 44100, 2, 3);
    std::string path = folder + "/damaged.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, noise, 44100, 2));
    std::string bytes = audio_test::ReadFile(path);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 400; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    audio_test::WriteFile(path, bytes);
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), 0);
    std::vector<BYTE> buffer(reader.GetSize());
    unsigned total = 0, n = 0;
    HRESULT hr = 0;
    for (int i = 0; i < 1000 && total < buffer.size(); ++i) {
        hr = reader.Read(unsigned(std::min<size_t>(40960, buffer.size() - total)), buffer.data() + total, &n);
        if (FAILED(hr) || n == 0)
            break;
        total += n;
    }
    EXPECT_LE(total, buffer.size());
    EXPECT_TRUE(FAILED(hr) || total < buffer.size() || n == 0);
}

// A data chunk that runs past the end of the file gives the whole frames
// that are there, with a log line; later chunks are not looked for.
TEST_F(Readers, TruncatedDataChunkGivesWhatIsPresent)
{
    std::string samples;
    for (int i = 0; i < 5001; ++i)
        samples.push_back(char(i * 7));
    struct Case {
        const char* name;
        uint32_t claimed;
        unsigned expected;
    } cases[] = { { "far beyond", 0x7FFFFFF0u, 5000 }, { "one frame beyond", 5004, 5000 }, { "exact", 5001, 5000 } };
    for (const Case& c : cases) {
        // 16-bit stereo: whole frames of 4 bytes; "exact" holds an odd byte too many.
        std::string body = c.claimed == 5001 ? samples.substr(0, 5000) : samples;
        std::string path
            = Write("cut.wav", Riff("WAVE", Chunk("fmt ", FmtBody(2, 8000, 16)) + Chunk("data", c.claimed, body)));
        CWaveSoundRead reader;
        SoundLogCapture log;
        ASSERT_EQ(reader.Open(0, path.c_str()), 0) << c.name << log.Text();
        EXPECT_EQ(reader.GetSize(), c.expected) << c.name;
        EXPECT_TRUE(log.Contains("the data chunk of " + path + " runs past the end of the file; "
            + std::to_string(c.expected) + " of its " + std::to_string(c.claimed) + " bytes are read\n"))
            << c.name << log.Text();
        std::vector<BYTE> buffer(8000);
        unsigned n = 0;
        ASSERT_EQ(reader.Read(8000, buffer.data(), &n), 0) << c.name;
        EXPECT_EQ(n, c.expected) << c.name;
        EXPECT_EQ(std::memcmp(buffer.data(), samples.data(), n), 0) << c.name;
        ASSERT_EQ(reader.Reset(), 0);
        EXPECT_EQ(reader.GetSize(), c.expected) << c.name;
    }
}

// WAVE_FORMAT_EXTENSIBLE of PCM or float goes out as the plain format of the
// same samples; another sub-format keeps its tag.
std::string ExtensibleFmt(int channels, int bits, uint16_t subTag)
{
    std::string body = FmtBody(channels, 44100, bits);
    body[0] = char(0xFE);
    body[1] = char(0xFF);
    const uint16_t valid = uint16_t(bits);
    const uint32_t mask = channels == 6 ? 0x3F : 0x3;
    std::string extra(2 + 22, '\0');
    extra[0] = 22;
    std::memcpy(&extra[2], &valid, 2);
    std::memcpy(&extra[4], &mask, 4);
    std::memcpy(&extra[8], &subTag, 2);
    const char base[14] = { 0, 0, 0, 0, 0x10, 0, char(0x80), 0, 0, char(0xAA), 0, 0x38, char(0x9B), 0x71 };
    std::memcpy(&extra[10], base, 14);
    return body + extra;
}

TEST_F(Readers, ExtensibleWaveGoesOutAsItsPlainFormat)
{
    struct Case {
        const char* name;
        int channels, bits;
        uint16_t sub;
        WORD tag;
    } cases[] = {
        { "PCM 24-bit stereo", 2, 24, 1, WAVE_FORMAT_PCM },
        { "float 5.1", 6, 32, 3, 3 },
        { "compressed", 2, 16, 2, 0xFFFE },
    };
    for (const Case& c : cases) {
        std::string path = Write("x.wav",
            Riff("WAVE",
                Chunk("fmt ", ExtensibleFmt(c.channels, c.bits, c.sub)) + Chunk("data", std::string(1200, '\0'))));
        CWaveSoundRead reader;
        ASSERT_EQ(reader.Open(0, path.c_str()), 0) << c.name;
        WAVEFORMATEX f = reader.GetFormat();
        EXPECT_EQ(f.wFormatTag, c.tag) << c.name;
        EXPECT_EQ(f.cbSize, c.tag == 0xFFFE ? 22 : 0) << c.name;
        EXPECT_EQ(f.nChannels, c.channels) << c.name;
        EXPECT_EQ(f.wBitsPerSample, c.bits) << c.name;
    }
}

// Three to eight channels: reads of any size give whole frames, in the
// order of WAVE's speaker mask (front left, front right, centre, ...).
TEST_F(Readers, OggOfManyChannelsReadsWholeFramesInWaveOrder)
{
    struct Case {
        int channels;
        int loudVorbis; // the one channel that carries the tone, in Vorbis order
        int loudWave; // where it must come out
    } cases[] = { { 3, 1, 2 }, { 5, 1, 2 }, { 6, 5, 3 }, { 6, 3, 4 }, { 7, 6, 3 }, { 7, 3, 5 }, { 8, 7, 3 },
        { 8, 3, 6 }, { 4, 2, 2 } };
    for (const Case& c : cases) {
        const int rate = 22050;
        auto tone = audio_test::Tone(440.0, 0.5, 0.5, rate, 1);
        std::vector<int16_t> samples(tone.size() * size_t(c.channels), 0);
        for (size_t i = 0; i < tone.size(); ++i)
            samples[i * size_t(c.channels) + size_t(c.loudVorbis)] = tone[i];
        std::string path = folder + "/many.ogg";
        ASSERT_TRUE(audio_test::WriteOgg(path, samples, rate, c.channels));
        COggSoundRead reader;
        ASSERT_EQ(reader.Open(0, path.c_str()), 0) << c.channels;
        const unsigned frame = reader.GetFormat().nBlockAlign;
        ASSERT_EQ(frame, unsigned(2 * c.channels));
        std::vector<BYTE> bytes(reader.GetSize());
        unsigned total = 0, n = 0;
        SoundLogCapture log;
        for (unsigned piece : { 4096u, 1000u, 7u, 40960u }) {
            ASSERT_EQ(
                reader.Read(std::min<unsigned>(piece, unsigned(bytes.size()) - total), bytes.data() + total, &n), 0)
                << c.channels << " " << piece << log.Text();
            EXPECT_EQ(n % frame, 0u) << c.channels << " " << piece;
            total += n;
        }
        while (total < bytes.size() && SUCCEEDED(reader.Read(unsigned(bytes.size()) - total, bytes.data() + total, &n))
            && n > 0)
            total += n;
        EXPECT_EQ(total, bytes.size()) << c.channels;
        std::vector<double> energy(size_t(c.channels), 0.0);
        for (unsigned f = 0; f < total / frame; ++f)
            for (int ch = 0; ch < c.channels; ++ch) {
                int16_t v;
                std::memcpy(&v, &bytes[f * frame + unsigned(2 * ch)], 2);
                energy[size_t(ch)] += double(v) * v;
            }
        int loudest = int(std::max_element(energy.begin(), energy.end()) - energy.begin());
        EXPECT_EQ(loudest, c.loudWave) << c.channels << " channels, Vorbis channel " << c.loudVorbis;
    }
}

// Real-world formats load as sound objects and are heard.
long PeakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// An OGG's length is what its last page says. An 11 KB file whose last page claims 67 million frames used to get
// a 268 MB buffer and as much again for reading (548 MB, 4.8 s) before it was found short; the samples are now
// read first, into memory that grows with them, and the buffer is made for what was read.
TEST_F(OfflineSound, OggClaimingMoreThanItsPagesHoldCostsOnlyItsPages)
{
    const std::string path = folder + "/long.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Tone(440.0, 0.5, 2.0, 44100, 2), 44100, 2));
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t last = 0, pages = 0;
    for (size_t at = 0; at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0; ++pages) {
        last = at;
        const auto segments = uint8_t(bytes[at + 26]);
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += uint8_t(bytes[at + 27 + i]);
        at += 27 + segments + body;
    }
    ASSERT_GE(pages, 4u); // two header pages and at least two of samples
    // A claim far beyond what the file's size allows is refused before
    // reading; one within it is read until the pages end.
    const struct {
        int64_t claimed;
        const char* logged;
    } claims[] = { { 67000000, "more than 256 times" }, { 3000000, "ends after" } };
    for (const auto& claim : claims) {
        SCOPED_TRACE(claim.claimed);
        auto* page = reinterpret_cast<unsigned char*>(bytes.data() + last);
        std::memcpy(page + 6, &claim.claimed, 8);
        ogg_page og {};
        og.header = page;
        og.header_len = 27 + page[26];
        og.body = page + og.header_len;
        og.body_len = long(bytes.size() - last) - og.header_len;
        ogg_page_checksum_set(&og);
        audio_test::WriteFile(path, bytes);

        const long peak = PeakMegabytes();
        SoundLogCapture log;
        SoundObject s;
        EXPECT_EQ(s.Create(0, path.c_str(), 1, false, false), E_FAIL);
        EXPECT_TRUE(log.Contains(claim.logged)) << log.Text();
        EXPECT_LT(PeakMegabytes() - peak, 100);
    }
}

// An OGG of `copies` copies of one silent audio packet of an 8-channel stream: a few bytes a packet, each
// decoding to a long block of samples.
std::string SilentOggOfManyPackets(const std::string& folder, int copies, size_t commentBytes = 0)
{
    const int rate = 48000, channels = 8;
    const std::string seed = folder + "/seed.ogg";
    EXPECT_TRUE(audio_test::WriteOgg(seed, std::vector<int16_t>(size_t(rate) * channels, 0), rate, channels));
    std::vector<std::string> packets = audio_test::OggPackets(audio_test::ReadFile(seed));
    EXPECT_GE(packets.size(), 6u);
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    auto packet = [](std::string& body, long number) {
        ogg_packet op {};
        op.packet = reinterpret_cast<unsigned char*>(body.data());
        op.bytes = long(body.size());
        op.b_o_s = number == 0;
        op.packetno = number;
        return op;
    };
    for (long i = 0; i < 3; ++i) {
        ogg_packet op = packet(packets[size_t(i)], i);
        EXPECT_EQ(vorbis_synthesis_headerin(&info, &comment, &op), 0);
    }
    std::string audio = packets[packets.size() / 2];
    ogg_packet probe = packet(audio, 3);
    const long block = vorbis_packet_blocksize(&info, &probe);
    std::string out;
    ogg_page page;
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    auto drain = [&](bool flush) {
        while ((flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) != 0) {
            out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
        }
    };
    if (commentBytes > 0) {
        // The comment header padded to the size asked for, written byte by
        // byte: libvorbis's own writer grows its buffer 256 bytes at a time,
        // which copies megabytes thousands of times in the sanitizer build.
        const auto number = [](std::string& to, size_t value) {
            for (int k = 0; k < 4; ++k)
                to += char((value >> (8 * k)) & 0xFF);
        };
        const std::string vendor = "padding", tag = "PADDING=" + std::string(commentBytes, 'x');
        std::string header = "\x03vorbis";
        number(header, vendor.size());
        header += vendor;
        number(header, 1);
        number(header, tag.size());
        header += tag;
        header += '\x01'; // the framing bit
        packets[1] = std::move(header);
    }
    for (long i = 0; i < 3; ++i) {
        ogg_packet op = packet(packets[size_t(i)], i);
        ogg_stream_packetin(&os, &op);
        if (i == 0)
            drain(true);
    }
    drain(true);
    for (int i = 0; i < copies; ++i) {
        ogg_packet op = packet(audio, 3 + i);
        op.granulepos = int64_t(i) * (block / 2);
        op.e_o_s = i + 1 == copies;
        ogg_stream_packetin(&os, &op);
        drain(false);
    }
    drain(true);
    ogg_stream_clear(&os);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    const std::string path = folder + "/many.ogg";
    audio_test::WriteFile(path, out);
    return path;
}

// The samples of a sound go into one sound buffer, which holds at most DSBSIZE_MAX bytes. A 66 KB OGG of tiny
// silent packets decoding to 328 MB was read whole (390 MB more at the peak, 7 s) before the buffer was refused;
// it is now refused from its length, naming the file, and a sound of the same kind within the bound still loads.
TEST_F(OfflineSound, OggDecodingPastTheLargestBufferIsRefusedBeforeReading)
{
    const std::string path = SilentOggOfManyPackets(folder, 20000);
    {
        COggSoundRead reader;
        ASSERT_EQ(reader.Open(0, path.c_str()), 0);
        ASSERT_GT(uint64_t(reader.GetSize()), uint64_t(DSBSIZE_MAX));
        EXPECT_LT(std::filesystem::file_size(path), 200000u);
    }
    const long peak = PeakMegabytes();
    SoundLogCapture log;
    SoundObject s;
    EXPECT_EQ(s.Create(0, path.c_str(), 1, false, false), E_FAIL);
    EXPECT_TRUE(log.Contains("many.ogg")) << log.Text();
    EXPECT_TRUE(log.Contains("more than a sound buffer holds")) << log.Text();
    EXPECT_LT(PeakMegabytes() - peak, 100);

    const std::string within = SilentOggOfManyPackets(folder, 200);
    SoundObject fits;
    EXPECT_EQ(fits.Create(0, within.c_str(), 1, false, false), 0);
}

// A sound held whole decodes to at most 256 times its OGG's bytes, or 16 MiB
// whatever its size. A 47 KB OGG of tiny silent packets decoded to 218 MB
// (4.7 s of the show's start, and as much memory for the whole show); a
// 15 KB one to 62 MB (1.3 s). Such a file is refused from its length,
// naming the file; the same samples from a file of their share load.
TEST_F(OfflineSound, OggDecodingFarBeyondItsFileIsRefusedBeforeReading)
{
    struct Case {
        int copies;
        size_t commentBytes;
        bool loads;
    } cases[] = {
        { 4000, 0, false }, // 15 KB, 62 MB
        { 1200, 0, false }, // 19 MB
        { 900, 0, true }, // 14 MB: within the 16 MiB any file may take
        { 4000, 300000, true }, // 0.3 MB, 62 MB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copies);
        SCOPED_TRACE(c.commentBytes);
        const std::string path = SilentOggOfManyPackets(folder, c.copies, c.commentBytes);
        const long peak = PeakMegabytes();
        SoundLogCapture log;
        SoundObject s;
        EXPECT_EQ(s.Create(0, path.c_str(), 1, false, false), c.loads ? S_OK : E_FAIL);
        EXPECT_EQ(log.Contains("many.ogg are more than 256 times"), !c.loads) << log.Text();
        if (!c.loads) {
            EXPECT_LT(PeakMegabytes() - peak, 10);
        }
    }
}

// A Vorbis setup header of `books` codebooks "ordered by length", each of
// 8,388,607 entries in about 70 bytes, then nothing more.
std::string SetupOfLargeBooks(int books)
{
    oggpack_buffer b;
    oggpack_writeinit(&b);
    for (char c : std::string("\5vorbis"))
        oggpack_write(&b, (unsigned char)c, 8);
    oggpack_write(&b, unsigned(books - 1), 8);
    const long entries = (1L << 23) - 1;
    auto bitLength = [](unsigned long v) {
        int n = 0;
        for (; v; v >>= 1)
            ++n;
        return n;
    };
    for (int k = 0; k < books; ++k) {
        oggpack_write(&b, 0x564342, 24);
        oggpack_write(&b, 1, 16);
        oggpack_write(&b, entries, 24);
        oggpack_write(&b, 1, 1);
        oggpack_write(&b, 0, 5);
        for (long at = 0, length = 1; at < entries; ++length) {
            const long run = std::min(1L << length, entries - at);
            oggpack_write(&b, (unsigned long)run, bitLength((unsigned long)(entries - at)));
            at += run;
        }
        oggpack_write(&b, 0, 4);
    }
    std::string packet(reinterpret_cast<const char*>(oggpack_get_buffer(&b)), size_t(oggpack_bytes(&b)));
    oggpack_writeclear(&b);
    return packet;
}

// A logical stream of the packets given, on pages of its own.
std::string OggStreamOf(std::vector<std::string> packets, int serial)
{
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    std::string out;
    ogg_page page;
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op {};
        op.packet = reinterpret_cast<unsigned char*>(packets[i].data());
        op.bytes = long(packets[i].size());
        op.b_o_s = i == 0;
        op.e_o_s = i + 1 == packets.size();
        op.packetno = long(i);
        op.granulepos = i < 3 ? 0 : long(i - 2) * 64;
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_flush(&os, &page) != 0) {
            out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
        }
    }
    ogg_stream_clear(&os);
    return out;
}

// `count` first pages of streams (serial numbers from 100) whose Vorbis
// identification packet begins on the page and never ends: streams the
// decoder passes over, since no packet of theirs comes out whole.
std::string StreamsThatNeverStart(int count)
{
    std::string out;
    for (int k = 0; k < count; ++k) {
        std::string body(255, '\0');
        std::memcpy(body.data(), "\1vorbis", 7);
        std::string header(27, '\0');
        std::memcpy(header.data(), "OggS", 4);
        header[5] = 2; // the stream's first page
        const uint32_t serial = uint32_t(100 + k);
        std::memcpy(&header[14], &serial, 4);
        header[26] = 1;
        header += char(255); // one segment, of a packet that goes on
        std::string page = header + body;
        ogg_page og {};
        og.header = reinterpret_cast<unsigned char*>(page.data());
        og.header_len = long(header.size());
        og.body = og.header + og.header_len;
        og.body_len = long(body.size());
        ogg_page_checksum_set(&og);
        out += page;
    }
    return out;
}

// The codebooks of a Vorbis setup header may claim millions of entries in a
// few bytes each; the decoder made an array of each book's entries as it
// read the header: a 2.3 KB header of 32 such books took 259 MB and 1.8 s
// in one call of the show's thread, 256 books 2 GB. A setup header whose
// books claim more than 2^20 entries in all is refused before the decoder
// sees it, naming the file, in the first stream or in a chained one.
// Streams whose first packet never ends, ahead of the one the decoder
// plays, hid it: the headers are looked at for a few streams at a time, and
// eight such streams took every place, so that the huge books behind them
// were decoded unseen (about 520 MB). A file with more streams waiting for
// their headers than are looked at is refused.
TEST_F(OfflineSound, OggSetupHeadersClaimingHugeCodebooksAreRefusedBeforeDecoding)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2));
    const std::string plain = audio_test::ReadFile(tone);
    const std::vector<std::string> packets = audio_test::OggPackets(plain);
    ASSERT_GE(packets.size(), 4u);
    const std::vector<std::string> large = { packets[0], packets[1], SetupOfLargeBooks(64), packets[3] };
    const std::string huge = " claim more than 1048576 entries";
    const std::string waiting = " has more than 8 streams waiting for their headers";
    const struct {
        const char* name;
        std::string bytes;
        const std::string& logged;
    } files[] = {
        { "large.ogg", OggStreamOf(large, 5), huge },
        { "chained.ogg", plain + OggStreamOf(large, 6), huge },
        { "hidden.ogg", StreamsThatNeverStart(8) + OggStreamOf(large, 5), waiting },
        { "hidden-chained.ogg", plain + StreamsThatNeverStart(8) + OggStreamOf(large, 6), waiting },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = folder + "/" + file.name;
        audio_test::WriteFile(path, file.bytes);
        EXPECT_LT(file.bytes.size(), 40000u);
        audio_test::PeakMegabytesSinceLastCall();
        const long before = audio_test::ResidentMegabytes();
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), E_FAIL);
        EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, 64);
        EXPECT_TRUE(log.Contains(path + file.logged)) << log.Text();
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        EXPECT_FALSE(stream.Open(0, path));
    }
    // The same stream with the encoder's own setup header plays.
    audio_test::WriteFile(folder + "/same.ogg", OggStreamOf(packets, 7));
    SoundObject sound;
    EXPECT_EQ(sound.Create(0, (folder + "/same.ogg").c_str(), 1, false, false), S_OK);
}

// The end of a setup header: one mode of short blocks using mapping 0, and
// the framing bit.
void WriteOneModeOfMappingZero(oggpack_buffer& b)
{
    oggpack_write(&b, 0, 6); // one mode
    oggpack_write(&b, 0, 1); // short blocks
    oggpack_write(&b, 0, 16); // window type
    oggpack_write(&b, 0, 16); // transform type
    oggpack_write(&b, 0, 8); // mapping 0
    oggpack_write(&b, 1, 1); // framing
}

// A Vorbis stream of `channels` channels at 44.1 kHz in blocks of 8,192
// whose one mode draws every channel's floor from a floor of type 0 of
// `order` (after an unused floor of type 1 when `floor1First`) and couples
// them in `couplingSteps` steps (each channel with the next), over `packets`
// packets of sound, its pages numbered by the samples they end on.
std::string OggOfFloorOrder(int order, bool floor1First, int packets, int channels = 8, int couplingSteps = 0)
{
    const auto packet = [](const std::function<void(oggpack_buffer&)>& write) {
        oggpack_buffer b;
        oggpack_writeinit(&b);
        write(b);
        std::string bytes(reinterpret_cast<const char*>(oggpack_get_buffer(&b)), size_t(oggpack_bytes(&b)));
        oggpack_writeclear(&b);
        return bytes;
    };
    const auto word = [](oggpack_buffer& b, const char* text) {
        for (; *text; ++text)
            oggpack_write(&b, (unsigned char)*text, 8);
    };
    std::vector<std::string> packetsOut;
    packetsOut.push_back(packet([&](oggpack_buffer& b) {
        word(b, "\1vorbis");
        oggpack_write(&b, 0, 32);
        oggpack_write(&b, channels, 8);
        oggpack_write(&b, 44100, 32);
        for (int i = 0; i < 3; ++i)
            oggpack_write(&b, 0, 32);
        oggpack_write(&b, 13, 4);
        oggpack_write(&b, 13, 4);
        oggpack_write(&b, 1, 1);
    }));
    packetsOut.push_back(packet([&](oggpack_buffer& b) {
        word(b, "\3vorbis");
        oggpack_write(&b, 0, 32);
        oggpack_write(&b, 0, 32);
        oggpack_write(&b, 1, 1);
    }));
    packetsOut.push_back(packet([&](oggpack_buffer& b) {
        word(b, "\5vorbis");
        oggpack_write(&b, 0, 8); // one book: `order` values from one bit
        oggpack_write(&b, 0x564342, 24);
        oggpack_write(&b, unsigned(order), 16);
        oggpack_write(&b, 2, 24);
        oggpack_write(&b, 0, 1);
        oggpack_write(&b, 0, 1);
        oggpack_write(&b, 0, 5);
        oggpack_write(&b, 0, 5);
        oggpack_write(&b, 1, 4);
        oggpack_write(&b, (unsigned long)(788 - 2) << 21 | 1, 32); // 0.25
        oggpack_write(&b, 0, 32);
        oggpack_write(&b, 0, 4);
        oggpack_write(&b, 0, 1);
        oggpack_write(&b, 1, 1);
        oggpack_write(&b, 0, 6); // time
        oggpack_write(&b, 0, 16);
        oggpack_write(&b, floor1First ? 1 : 0, 6);
        if (floor1First) {
            oggpack_write(&b, 1, 16);
            oggpack_write(&b, 2, 5); // two partitions of class 0
            oggpack_write(&b, 0, 4);
            oggpack_write(&b, 0, 4);
            oggpack_write(&b, 1, 3); // of two dimensions
            oggpack_write(&b, 0, 2);
            oggpack_write(&b, 0, 8);
            oggpack_write(&b, 0, 2);
            oggpack_write(&b, 4, 4);
            for (unsigned x = 1; x <= 4; ++x)
                oggpack_write(&b, x, 4);
        }
        oggpack_write(&b, 0, 16);
        oggpack_write(&b, unsigned(order), 8);
        oggpack_write(&b, 44100, 16);
        oggpack_write(&b, 65535, 16);
        oggpack_write(&b, 1, 6);
        oggpack_write(&b, 0, 8);
        oggpack_write(&b, 0, 4);
        oggpack_write(&b, 0, 8);
        oggpack_write(&b, 0, 6); // a residue of no stages
        oggpack_write(&b, 0, 16);
        oggpack_write(&b, 0, 24);
        oggpack_write(&b, 32, 24);
        oggpack_write(&b, 31, 24);
        oggpack_write(&b, 0, 6);
        oggpack_write(&b, 0, 8);
        oggpack_write(&b, 0, 4);
        oggpack_write(&b, 0, 6); // a mapping of one submap
        oggpack_write(&b, 0, 16);
        oggpack_write(&b, 0, 1);
        oggpack_write(&b, couplingSteps > 0 ? 1 : 0, 1);
        if (couplingSteps > 0) {
            oggpack_write(&b, unsigned(couplingSteps - 1), 8);
            int bits = 0;
            for (int c = channels - 1; c > 0; c >>= 1)
                ++bits;
            for (int step = 0; step < couplingSteps; ++step) {
                oggpack_write(&b, unsigned(step % channels), bits);
                oggpack_write(&b, unsigned((step + 1) % channels), bits);
            }
        }
        oggpack_write(&b, 0, 2);
        oggpack_write(&b, 0, 8);
        oggpack_write(&b, floor1First ? 1 : 0, 8);
        oggpack_write(&b, 0, 8);
        WriteOneModeOfMappingZero(b);
    }));
    std::string sound = packet([&](oggpack_buffer& b) {
        oggpack_write(&b, 0, 1);
        for (int c = 0; c < channels; ++c) {
            oggpack_write(&b, 1, 1); // amplitude
            oggpack_write(&b, 0, 1); // book
            oggpack_write(&b, 0, 1); // the coefficients
        }
    });
    ogg_stream_state os;
    ogg_stream_init(&os, 9);
    std::string out;
    ogg_page page;
    const auto flush = [&] {
        while (ogg_stream_flush(&os, &page) != 0) {
            out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
        }
    };
    const int total = 3 + packets;
    for (int i = 0; i < total; ++i) {
        std::string& bytes = i < 3 ? packetsOut[size_t(i)] : sound;
        ogg_packet op {};
        op.packet = reinterpret_cast<unsigned char*>(bytes.data());
        op.bytes = long(bytes.size());
        op.b_o_s = i == 0;
        op.e_o_s = i + 1 == total;
        op.packetno = i;
        op.granulepos = i < 4 ? 0 : ogg_int64_t(i - 3) * 4096;
        ogg_stream_packetin(&os, &op);
        if (i < 3 || (i - 3) % 100 == 99 || i + 1 == total)
            flush();
    }
    ogg_stream_clear(&os);
    return out;
}

// The decoder draws a floor of type 0 from its order's coefficients at every
// line of every block and channel: eight channels at 200 kHz whose floors
// have the largest order, 255, took 0.43 s of processor time a second of
// sound, and a 2.7 MB sound held whole 36 s of the show's start (music:
// 0.002 s a second). A stream with such a floor of an order above 64 is
// refused, naming the file, before it is decoded, as a sound held whole and
// as music; up to that order it loads, as a stream whose floors come after
// a floor of type 1 does.
TEST_F(OfflineSound, OggFloorsOfAHighOrderAreRefusedBeforeDecoding)
{
    const struct {
        int order;
        bool floor1First;
        bool loads;
    } cases[] = {
        { 255, false, false },
        { 65, false, false },
        { 255, true, false },
        { 64, false, true },
        { 64, true, true },
        { 2, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        SCOPED_TRACE(c.floor1First);
        const std::string path = folder + "/floor" + std::to_string(c.order) + (c.floor1First ? "b" : "") + ".ogg";
        audio_test::WriteFile(path, OggOfFloorOrder(c.order, c.floor1First, 40));
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), c.loads ? S_OK : E_FAIL);
        if (c.loads) {
            EXPECT_NEAR(sound.GetLength(), 39 * 4096 / 44100.0, 1e-3);
        }
        const std::string refusal = path + " has a floor of order " + std::to_string(c.order) + ", more than 64\n";
        EXPECT_EQ(log.Contains(refusal), !c.loads) << log.Text();
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        EXPECT_EQ(stream.Open(0, path), c.loads);
    }
}

// The decoder couples channels in pairs, each coupling step going over every
// line of every block: two channels coupled in 256 steps took 6-7 times the
// processor time of the same stream uncoupled, a sound held whole of 256 MB
// of samples 18-22 s of the show's start. A mapping of more steps than
// its channels make pairs is refused, naming the file, before it is decoded,
// as a sound held whole and as music; up to that count it loads.
TEST_F(OfflineSound, OggMappingsOfMoreCouplingStepsThanChannelPairsAreRefusedBeforeDecoding)
{
    const struct {
        int channels;
        int steps;
        bool loads;
    } cases[] = {
        { 2, 256, false },
        { 2, 2, false },
        { 8, 256, false },
        { 8, 29, false },
        { 2, 1, true },
        { 8, 28, true },
        { 8, 7, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        SCOPED_TRACE(c.steps);
        const std::string path
            = folder + "/coupled" + std::to_string(c.channels) + "x" + std::to_string(c.steps) + ".ogg";
        audio_test::WriteFile(path, OggOfFloorOrder(2, false, 40, c.channels, c.steps));
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), c.loads ? S_OK : E_FAIL);
        if (c.loads) {
            EXPECT_NEAR(sound.GetLength(), 39 * 4096 / 44100.0, 1e-3);
        }
        const std::string refusal = path + " couples its " + std::to_string(c.channels) + " channels in "
            + std::to_string(c.steps) + " steps, more than " + std::to_string(c.channels * (c.channels - 1) / 2) + "\n";
        EXPECT_EQ(log.Contains(refusal), !c.loads) << log.Text();
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        EXPECT_EQ(stream.Open(0, path), c.loads);
    }
    // The encoder's streams, coupled or not, load.
    for (const int channels : { 1, 2, 3, 4, 5, 6, 7, 8 }) {
        SCOPED_TRACE(channels);
        const std::string path = folder + "/encoded" + std::to_string(channels) + ".ogg";
        ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Tone(440, 0.3, 0.5, 44100, channels), 44100, channels));
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), S_OK);
    }
}

// `file` (an OGG of one stream) with every page's serial number `serial`.
std::string WithSerial(std::string file, uint32_t serial)
{
    for (size_t at = file.find("OggS"); at != std::string::npos; at = file.find("OggS", at + 1)) {
        std::memcpy(&file[at + 14], &serial, 4);
        ogg_page og {};
        og.header = reinterpret_cast<unsigned char*>(file.data() + at);
        og.header_len = 27 + og.header[26];
        long body = 0;
        for (int i = 0; i < og.header[26]; ++i)
            body += og.header[27 + i];
        og.body = og.header + og.header_len;
        og.body_len = body;
        ogg_page_checksum_set(&og);
    }
    return file;
}

// True when the headers of `file` read but libvorbis cannot build the
// decode tables of their codebooks.
bool DecodeTablesFailToBuild(const std::string& file)
{
    std::vector<std::string> packets = audio_test::OggPackets(file);
    if (packets.size() < 3)
        return false;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    bool headers = true;
    for (int i = 0; i < 3 && headers; ++i) {
        ogg_packet packet {};
        packet.packet = reinterpret_cast<unsigned char*>(packets[size_t(i)].data());
        packet.bytes = long(packets[size_t(i)].size());
        packet.b_o_s = i == 0;
        packet.packetno = i;
        headers = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
    }
    bool fails = false;
    if (headers) {
        vorbis_dsp_state dsp;
        fails = vorbis_synthesis_init(&dsp, &info) != 0;
        if (!fails)
            vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return fails;
}

// A codebook whose code lengths make no code (one length's high bit
// flipped) reads as a header, but its decode tables fail to build at the
// first read; libvorbis keeps them half-built and zero-filled, and the next
// read divided by a dimension of 0 (SIGFPE): the music stream reads twice
// as it starts to play, a sound rewinds after a failed fill, the music
// stream's thread reads again after a failure. Such a file is refused at its
// opening, naming it; the paths that read again run in a child process.
TEST_F(OfflineSound, OggCodebooksTheDecoderCannotBuildAreRefusedAtOpening)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 1.0, 44100, 2), 44100, 2));
    const std::string plain = audio_test::ReadFile(tone);
    const std::vector<std::string> packets = audio_test::OggPackets(plain);
    ASSERT_GE(packets.size(), 4u);
    // The first codebook's code lengths follow its type, count, sync
    // pattern, dimensions and entries.
    const size_t setup = plain.find(packets[2].substr(0, 16));
    ASSERT_NE(setup, std::string::npos);
    const size_t lengths = setup + 7 + 1 + 3 + 2 + 3;
    std::vector<std::string> damaged;
    for (size_t at = lengths; at < lengths + 64 && damaged.size() < 3; ++at) {
        std::string bytes = plain;
        bytes[at] = char(bytes[at] ^ 0x80);
        bytes = WithSerial(bytes, 7);
        if (DecodeTablesFailToBuild(bytes))
            damaged.push_back(bytes);
    }
    ASSERT_FALSE(damaged.empty());
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string path = folder + "/damaged" + std::to_string(i) + ".ogg";
        SCOPED_TRACE(path);
        audio_test::WriteFile(path, damaged[i]);
        EXPECT_EXIT(
            {
                std::vector<BYTE> buffer(16384);
                unsigned n = 0;
                COggSoundRead reader;
                if (SUCCEEDED(reader.Open(0, path.c_str()))) {
                    reader.Read(unsigned(buffer.size()), buffer.data(), &n);
                    reader.Read(unsigned(buffer.size()), buffer.data(), &n);
                    reader.Reset();
                    reader.Read(unsigned(buffer.size()), buffer.data(), &n);
                }
                COggStream stream;
                if (stream.Init() && stream.Open(0, path) && stream.Play(true))
                    stream.Stop();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        SoundLogCapture log;
        COggSoundRead reader;
        EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL);
        EXPECT_TRUE(log.Contains(path + " has a codebook the decoder cannot build")) << log.Text();
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), E_FAIL);
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        EXPECT_FALSE(stream.Open(0, path));
    }
    SoundObject sound;
    EXPECT_EQ(sound.Create(0, tone.c_str(), 1, false, false), S_OK);
}

// Chained streams are read as one sound. A chain whose second stream has
// other channels or another rate was taken in the first's frames (a stereo
// stream after a mono one loaded as noise at half speed, and the music
// stream opened both); it is refused, naming the file.
TEST_F(OfflineSound, ChainedOggStreamsOfAnotherFormatAreRefused)
{
    const struct {
        int rate;
        int channels;
    } seconds[] = { { 22050, 2 }, { 44100, 1 } };
    const std::string first = folder + "/first.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(first, audio_test::Tone(440.0, 0.5, 0.5, 22050, 1), 22050, 1));
    for (const auto& second : seconds) {
        SCOPED_TRACE(second.rate);
        SCOPED_TRACE(second.channels);
        const std::string next = folder + "/next.ogg";
        ASSERT_TRUE(audio_test::WriteOgg(
            next, audio_test::Tone(440.0, 0.5, 0.5, second.rate, second.channels), second.rate, second.channels));
        // Serial numbers of their own, as a chain's streams have.
        const std::string path = folder + "/chain.ogg";
        audio_test::WriteFile(
            path, WithSerial(audio_test::ReadFile(first), 1) + WithSerial(audio_test::ReadFile(next), 2));
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), E_FAIL) << log.Text();
        EXPECT_TRUE(log.Contains("stream 2 of " + path + " has other channels or another rate")) << log.Text();
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        EXPECT_FALSE(stream.Open(0, path));
    }
}

// A chain whose second stream's comment or setup header is damaged (whole
// pages, right checksums) is refused before the decoder's opening, naming
// the file; the first stream alone still plays.
TEST_F(OfflineSound, ChainsWithADamagedLaterHeaderAreRefused)
{
    const std::string first = folder + "/first.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(first, audio_test::Tone(440.0, 0.5, 0.5, 22050, 1), 22050, 1));
    const std::string plain = audio_test::ReadFile(first);
    // The second page holds the comment header, then the setup header.
    const struct {
        const char* name;
        size_t offset; // from the second page's body
        char value;
    } damages[] = { { "comment", 0, 7 }, { "setup", 0, 5 } };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::string second = WithSerial(plain, 2);
        const size_t page = second.find("OggS", 1);
        ASSERT_NE(page, std::string::npos);
        const size_t segments = static_cast<unsigned char>(second[page + 26]);
        size_t at = page + 27 + segments + damage.offset;
        if (std::string(damage.name) == "setup") {
            // Past the comment packet: its lacing values up to the first
            // below 255; then the setup's first codebook's sync pattern.
            size_t length = 0;
            for (size_t i = 0; i < segments; ++i) {
                const auto lace = static_cast<unsigned char>(second[page + 27 + i]);
                length += lace;
                if (lace < 255)
                    break;
            }
            at += length + 1 + 6 + 1;
        }
        second[at] = damage.value;
        const std::string path = folder + "/" + damage.name + ".ogg";
        audio_test::WriteFile(path, WithSerial(plain, 1) + WithSerial(second, 2));
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), E_FAIL) << log.Text();
        EXPECT_TRUE(log.Contains(path + " has a damaged Vorbis comment or setup header")) << log.Text();
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        EXPECT_FALSE(stream.Open(0, path));
    }
    SoundObject sound;
    EXPECT_EQ(sound.Create(0, first.c_str(), 1, false, false), S_OK);
}

// The streams of an OGG file chained `links` times, each with a serial
// number of its own.
std::string ChainOf(const std::string& file, int links)
{
    std::string out;
    for (int link = 0; link < links; ++link)
        out += WithSerial(file, uint32_t(link));
    return out;
}

// The decoder keeps every chained stream's header from the file's opening
// on: a 64 MB file of 16,000 streams took 563 MB and 9 s in one call. A file
// chains at most 4,096 streams, whose decode tables hold 2^23 entries in
// all; past either the file is refused, naming it: 4,097 streams of a small
// setup of one book pass the second bound, not the first, and 4,097 of the
// encoder's pass the first, not the second. A hundred streams open.
TEST_F(OfflineSound, OggFilesChainingManyStreamsAreRefusedBeforeDecoding)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 0.05, 22050, 1), 22050, 1));
    const std::string one = audio_test::ReadFile(tone);
    const struct {
        const char* name;
        std::string stream;
        const char* logged;
    } cases[] = {
        { "encoded.ogg", one, "the codebooks of " },
        { "small.ogg", OggOfFloorOrder(2, false, 4), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string many = folder + "/" + c.name;
        audio_test::WriteFile(many, ChainOf(c.stream, 4097));
        audio_test::PeakMegabytesSinceLastCall();
        SanitizerHeapPeakSinceLastCall();
        [[maybe_unused]] const long before = audio_test::ResidentMegabytes();
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, many.c_str(), 1, false, false), E_FAIL);
        // The kept headers of 4,097 streams took more than 140 MB in a plain
        // build. The address sanitizer's heap keeps freed blocks a while
        // (the decode tables each stream's check builds and frees: 85-234 MB
        // seen), so there the most its allocator handed out at once tells.
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(SanitizerHeapPeakSinceLastCall() >> 20, 64u);
#else
        EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, 64);
#endif
        const std::string logged = *c.logged ? c.logged + many : many + " chains more than 4096 streams";
        EXPECT_TRUE(log.Contains(logged)) << log.Text();
    }

    const std::string hundred = folder + "/hundred.ogg";
    audio_test::WriteFile(hundred, ChainOf(one, 100));
    SoundLogCapture log;
    COggSoundRead reader;
    EXPECT_EQ(reader.Open(0, hundred.c_str()), 0) << log.Text();
}

// One page of `serial`'s stream, its checksum set.
std::string OggPage(uint32_t serial, bool first, int64_t granule, uint32_t sequence, const std::string& body)
{
    std::string lacing;
    size_t left = body.size();
    for (; left >= 255; left -= 255)
        lacing += char(255);
    lacing += char(left);
    std::string page(27, '\0');
    std::memcpy(page.data(), "OggS", 4);
    page[5] = first ? 2 : 0;
    std::memcpy(&page[6], &granule, 8);
    std::memcpy(&page[14], &serial, 4);
    std::memcpy(&page[18], &sequence, 4);
    page[26] = char(lacing.size());
    page += lacing + body;
    ogg_page og {};
    og.header = reinterpret_cast<unsigned char*>(page.data());
    og.header_len = long(27 + lacing.size());
    og.body = og.header + og.header_len;
    og.body_len = long(body.size());
    ogg_page_checksum_set(&og);
    return page;
}

// A chain's streams are checked against the serial numbers of the links
// before: kept in a table of a fixed hash, numbers a file chooses all fell
// in one bucket, and 164 links of 256 streams each (1.6 MB) took 4.5 s in
// one call of the opening (0.14 s with the numbers spread). Such a chain
// opens as any other.
TEST_F(OfflineSound, ChainedStreamsWhoseSerialNumbersHashAlikeOpen)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.1, 0.5, 8000, 1), 8000, 1));
    const std::string one = audio_test::ReadFile(tone);
    const size_t afterFirstPage = one.find("OggS", 4);
    ASSERT_NE(afterFirstPage, std::string::npos);
    constexpr int kLinks = 164;
    constexpr int kStreams = 256;
    // The buckets a table of the chain's serial numbers ends with, filled a
    // link at a time: multiples of their count share a bucket.
    std::unordered_set<int> table;
    std::vector<int> link(kStreams);
    for (int l = 0; l < kLinks; ++l) {
        std::iota(link.begin(), link.end(), l * kStreams);
        table.insert(link.begin(), link.end());
    }
    const uint64_t buckets = table.bucket_count();
    ASSERT_LE(uint64_t(kLinks) * kStreams * buckets, uint64_t(INT32_MAX));
    std::string chain;
    uint64_t serial = 0;
    for (int l = 0; l < kLinks; ++l) {
        const std::string stream = WithSerial(one, uint32_t(++serial * buckets));
        chain += stream.substr(0, afterFirstPage);
        for (int k = 1; k < kStreams; ++k)
            chain += OggPage(uint32_t(++serial * buckets), true, 0, 0, "o");
        chain += stream.substr(afterFirstPage);
    }
    const std::string path = folder + "/alike.ogg";
    audio_test::WriteFile(path, chain);
    SoundLogCapture log;
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), 0) << log.Text();
    EXPECT_GT(reader.GetLengthSeconds(), kLinks * 0.09) << log.Text();
}

// vorbisfile opens a chain by reading each stream's headers one call deeper
// than the last's, keeping them on its stack until the chain's end; a stream
// it could not read there dropped every earlier stream's headers for good:
// about 30 KB a stream each time the file was opened (a play list tries a
// failing track again each pass, so one hostile music file grew the program
// without bound). Behind 300 good streams, each shape that failed so is
// refused before the decoder opens it, naming the file, and opening it again
// and again keeps nothing.
TEST_F(OfflineSound, ChainsTheDecoderCannotOpenAreRefusedKeepingNothing)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 0.05, 22050, 1), 22050, 1));
    const std::string plain = audio_test::ReadFile(tone);
    const std::vector<std::string> packets = audio_test::OggPackets(plain);
    ASSERT_GE(packets.size(), 5u);
    // The encoder's pages: the identification header, the comment and
    // setup headers, then the samples.
    const std::string next = WithSerial(plain, 5000);
    const size_t headers = next.find("OggS", 1);
    const size_t samples = next.find("OggS", headers + 1);
    ASSERT_NE(samples, std::string::npos);
    std::vector<std::string> damaged = packets;
    damaged[2][8] ^= 0x10; // the first codebook's sync pattern
    std::vector<std::string> noVorbis = packets;
    noVorbis[0][6] = 'X';
    // Audio packets full of whole pages of a stream of no link, more than
    // the decoder's search reads in one step.
    const std::string lastPage = WithSerial(plain, 4242).substr(plain.rfind("OggS"));
    std::string pages;
    while (pages.size() + lastPage.size() < 60000)
        pages += lastPage;
    std::vector<std::string> carrying = packets;
    carrying.insert(carrying.begin() + 4, { pages, pages });
    // A link whose second stream has the serial number of the last link's
    // stream: the decoder's search for where that link ends takes this
    // stream's pages for its own and reads the next link's headers from a
    // page inside it.
    std::string reused = next.substr(0, headers) + OggPage(299, true, 0, 0, "other");
    for (uint32_t k = 1; reused.size() < 100000; ++k)
        reused += OggPage(299, false, k, k, std::string(4000, 'o'));
    reused += next.substr(headers);
    const struct {
        const char* name;
        std::string tail;
        const char* logged;
    } shapes[] = {
        { "damaged setup", OggStreamOf(damaged, 5000), " has a damaged Vorbis comment or setup header" },
        { "cut short", next.substr(0, headers), " has a stream whose headers end before its link does" },
        { "no Vorbis", OggStreamOf(noVorbis, 5000), " has a link of streams without a Vorbis stream" },
        { "stray page", lastPage, " has a page of a stream that no first page of its link began" },
        { "no samples", next.substr(0, samples) + WithSerial(plain, 5001),
            " has a chained stream of no samples before the next one" },
        { "headers apart", next.substr(0, headers) + std::string(70000, 'x') + next.substr(headers),
            " has more than 64 KiB between the pages of a stream's headers" },
        { "page in a page", OggStreamOf(carrying, 5000) + WithSerial(plain, 5001), " has a page inside another page" },
        { "serial of an earlier link", reused, " has a stream with the serial number of a stream of an earlier link" },
    };
    const std::string good = ChainOf(plain, 300);
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::string path = folder + "/chain.ogg";
        audio_test::WriteFile(path, good + shape.tail);
        const size_t before = HeapInUse();
        for (int attempt = 0; attempt < 5; ++attempt) {
            SoundLogCapture log;
            COggSoundRead reader;
            EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL);
            EXPECT_TRUE(log.Contains(path + shape.logged)) << log.Text();
        }
        // 300 streams' headers are about 9 MB.
        EXPECT_LT(HeapInUse(), before + (size_t(2) << 20));
    }
    audio_test::WriteFile(folder + "/good.ogg", good);
    COggSoundRead reader;
    EXPECT_EQ(reader.Open(0, (folder + "/good.ogg").c_str()), S_OK);
}

// The decoder's opening searches a file in steps of 64 KiB, and each search
// checks every page mark ("OggS") it comes by that begins no page: 15 MB of
// such marks behind a short stream took 249 s in one call, which no abort
// reaches. Its search for a link's last Vorbis page steps back one page at a
// time past the pages of other streams after it, each step reading 64 KiB: a
// link whose Vorbis stream ended 200,000 small pages before the link did took
// 11 s. Both are refused before the decoder opens them, naming the file.
TEST_F(OfflineSound, OggFilesTheDecoderWouldSearchLongAreRefused)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 0.05, 22050, 1), 22050, 1));
    const std::string plain = WithSerial(audio_test::ReadFile(tone), 1);
    // A page header claiming 255 segments of 255 bytes, its checksum wrong.
    std::string mark(27, '\0');
    std::memcpy(mark.data(), "OggS", 4);
    mark[26] = char(255);
    mark += std::string(255, char(255));
    std::string marks;
    for (int k = 0; k < 200; ++k)
        marks += mark;
    // The tone's first page, a first page of another stream, the tone's
    // other pages, then `count` pages of the other stream.
    const size_t second = plain.find("OggS", 1);
    const auto trailing = [&](int count) {
        std::string bytes = plain.substr(0, second) + OggPage(2, true, 0, 0, "other") + plain.substr(second);
        for (int k = 1; k <= count; ++k)
            bytes += OggPage(2, false, k, uint32_t(k), "");
        return bytes;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* logged; // or null when the file opens
    } files[] = {
        { "marks.ogg", plain + marks + std::string(70000, '\0'),
            " has more than 8 MiB of damaged pages or stray page marks" },
        { "trailing.ogg", trailing(5000),
            " has more than 1024 pages of other streams after their links' Vorbis streams" },
        // The same marks behind a start the decoder refuses (a page that
        // begins no stream, or 64 KiB before the first page): the walk
        // that leaves a file's pages alone passed them uncounted, and 4 MB
        // of them took it 7.4 s.
        { "marks-after-no-first-page.ogg", OggPage(1, false, 0, 0, "x") + marks + std::string(70000, '\0'),
            " has more than 8 MiB of damaged pages or stray page marks" },
        { "marks-after-64-kib.ogg", std::string(70000, 'x') + plain + marks + std::string(70000, '\0'),
            " has more than 8 MiB of damaged pages or stray page marks" },
        { "few-marks.ogg", plain + marks.substr(0, 20 * mark.size()) + std::string(70000, '\0'), nullptr },
        { "few-trailing.ogg", trailing(3000), nullptr },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = folder + "/" + file.name;
        audio_test::WriteFile(path, file.bytes);
        SoundLogCapture log;
        COggSoundRead reader;
        EXPECT_EQ(reader.Open(0, path.c_str()), file.logged ? E_FAIL : S_OK) << log.Text();
        if (file.logged) {
            EXPECT_TRUE(log.Contains(path + file.logged)) << log.Text();
        }
    }
}

// What the heap holds in blocks in use: freed memory the allocator keeps
// for later, which the resident size counts, is held by no one. (The
// address sanitizer's heap does not answer mallinfo2.)
long HeldMegabytes()
{
    const struct mallinfo2 info = mallinfo2();
    return long((info.uordblks + info.hblkhd) >> 20);
}

// A sound refused after its file was read kept the file's bytes (and an
// OGG its decoder) until the sound object went, which the show's objects do
// only at its end: a 40 MB file not of its kind, a WAVE of a format no
// buffer takes or an OGG decoding past the largest buffer each held 20-40 MB
// for the whole show, each of the show's engine sounds again. A refused
// sound keeps nothing of its file.
TEST_F(OfflineSound, ARefusedSoundKeepsNothingOfItsFile)
{
    constexpr size_t kBytes = size_t(40) << 20;
    std::string odd = FmtBody(1, 8000, 16);
    odd[0] = 0x34; // a format tag no sound buffer takes
    odd[1] = 0x12;
    const struct {
        const char* name;
        int kind;
        std::string bytes;
    } files[] = {
        { "junk.ogg", 1, std::string(kBytes, 'x') },
        { "odd.wav", 0, Riff("WAVE", Chunk("fmt ", odd) + Chunk("data", std::string(kBytes, '\1'))) },
        { "many.ogg", 1, audio_test::ReadFile(SilentOggOfManyPackets(folder, 20000, size_t(20) << 20)) },
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = folder + "/" + file.name;
        audio_test::WriteFile(path, file.bytes);
        [[maybe_unused]] const long before = HeldMegabytes();
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_TRUE(FAILED(sound.Create(0, path.c_str(), file.kind, false, false)));
        EXPECT_TRUE(log.Contains(path)) << log.Text();
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(HeldMegabytes() - before, 8);
#endif
    }
}

// The bits a Vorbis setup packet's codebooks take, from the packet's start
// (the walk libvorbis makes to read them).
long CodebookBitsEnd(const std::string& setup)
{
    oggpack_buffer b;
    oggpack_readinit(&b, (unsigned char*)setup.data(), int(setup.size()));
    oggpack_read(&b, 32);
    oggpack_read(&b, 24);
    const long books = oggpack_read(&b, 8) + 1;
    auto bitLength = [](unsigned long v) {
        int n = 0;
        for (; v; v >>= 1)
            ++n;
        return n;
    };
    for (long k = 0; k < books; ++k) {
        EXPECT_EQ(oggpack_read(&b, 24), 0x564342);
        const long dimensions = oggpack_read(&b, 16);
        const long entries = oggpack_read(&b, 24);
        if (oggpack_read(&b, 1) == 1) {
            oggpack_read(&b, 5);
            for (long at = 0; at < entries;)
                at += oggpack_read(&b, bitLength((unsigned long)(entries - at)));
        } else {
            const long sparse = oggpack_read(&b, 1);
            for (long e = 0; e < entries; ++e)
                if (!sparse || oggpack_read(&b, 1))
                    oggpack_read(&b, 5);
        }
        const long mapping = oggpack_read(&b, 4);
        if (mapping == 1 || mapping == 2) {
            oggpack_read(&b, 32);
            oggpack_read(&b, 32);
            const int bits = int(oggpack_read(&b, 4)) + 1;
            oggpack_read(&b, 1);
            long values = entries * dimensions;
            if (mapping == 1) {
                values = 0;
                for (;;) {
                    long power = 1;
                    for (long d = 0; d < dimensions; ++d)
                        power *= values + 1;
                    if (power > entries)
                        break;
                    ++values;
                }
            }
            for (long v = 0; v < values; ++v)
                oggpack_read(&b, bits);
        }
    }
    return oggpack_bits(&b);
}

int BitLengthOf(unsigned long v)
{
    int n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

// `setup` with `extra` more codebooks after its own, written by
// `writeBooks` into the packet at the end of its own codebooks.
template <class WriteBooks>
std::string SetupWithMoreBooks(const std::string& setup, int extra, WriteBooks writeBooks)
{
    const long end = CodebookBitsEnd(setup);
    oggpack_buffer in;
    oggpack_readinit(&in, (unsigned char*)setup.data(), int(setup.size()));
    oggpack_buffer out;
    oggpack_writeinit(&out);
    for (int i = 0; i < 7; ++i)
        oggpack_write(&out, (unsigned long)oggpack_read(&in, 8), 8);
    oggpack_write(&out, (unsigned long)(oggpack_read(&in, 8) + extra), 8);
    while (oggpack_bits(&in) < end)
        oggpack_write(&out, (unsigned long)oggpack_read(&in, 1), 1);
    writeBooks(&out);
    for (long left = long(setup.size()) * 8 - end; left > 0; --left)
        oggpack_write(&out, (unsigned long)oggpack_read(&in, 1), 1);
    std::string packet(reinterpret_cast<const char*>(oggpack_get_buffer(&out)), size_t(oggpack_bytes(&out)));
    oggpack_writeclear(&out);
    return packet;
}

// A codebook's head of `entries` entries in `dimensions` dimensions and
// its lengths in runs, a whole code: the entries that 2^longest leaves over
// one bit shorter, the rest at the longest.
void WriteBookHead(oggpack_buffer* out, long entries, int dimensions)
{
    oggpack_write(out, 0x564342, 24);
    oggpack_write(out, (unsigned long)dimensions, 16);
    oggpack_write(out, (unsigned long)entries, 24);
    const int longest = BitLengthOf((unsigned long)(entries - 1));
    const long shorter = (1L << longest) - entries;
    oggpack_write(out, 1, 1);
    oggpack_write(out, (unsigned long)(longest - 2), 5);
    oggpack_write(out, (unsigned long)shorter, BitLengthOf((unsigned long)entries));
    oggpack_write(out, (unsigned long)(entries - shorter), BitLengthOf((unsigned long)(entries - shorter)));
}

// `setup` with `extra` more codebooks after its own, each of `entries`
// entries in one dimension keeping a one-bit value an entry: the decoder
// holds each value in a long.
std::string SetupWithBooksOfValues(const std::string& setup, int extra, long entries)
{
    return SetupWithMoreBooks(setup, extra, [&](oggpack_buffer* out) {
        for (int k = 0; k < extra; ++k) {
            WriteBookHead(out, entries, 1);
            oggpack_write(out, 2, 4);
            oggpack_write(out, 0, 32);
            oggpack_write(out, 0, 32);
            oggpack_write(out, 0, 4); // one bit a value
            oggpack_write(out, 0, 1);
            for (long v = 0; v < entries; ++v)
                oggpack_write(out, (unsigned long)(v & 1), 1);
        }
    });
}

// The decoder keeps every chained stream's codebooks from the file's
// opening on, and a book's values each in a long: 60 streams of books
// keeping 400,000 one-bit values each (a 3.3 MB file) held 211 MB for as
// long as the file was open (a music track plays that long), after 2 s in
// one call; 300 streams of 80,000 such values (4 MB) 216 MB. A kept value
// counts as the eight bytes it is held in, against a setup's bound and the
// file's (here 300 streams of 60,000, a book holding at most 65,536, which
// the bound on the file's decode tables refuses too); a few such streams
// still open.
TEST_F(OfflineSound, CodebookValuesCountAsTheBytesTheDecoderHoldsThem)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 0.5, 22050, 1), 22050, 1));
    const std::string plain = audio_test::ReadFile(tone);
    const std::vector<std::string> packets = audio_test::OggPackets(plain);
    ASSERT_GE(packets.size(), 4u);
    const struct {
        int links;
        long values;
        bool opens;
    } cases[] = { { 60, 400000, false }, { 300, 60000, false }, { 4, 60000, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.links);
        std::vector<std::string> valued = packets;
        valued[2] = SetupWithBooksOfValues(packets[2], 1, c.values);
        std::string bytes = WithSerial(plain, 100000);
        for (int k = 0; k < c.links; ++k)
            bytes += OggStreamOf(valued, k + 1);
        const std::string path = folder + "/valued.ogg";
        audio_test::WriteFile(path, bytes);
        EXPECT_LT(bytes.size(), size_t(5) << 20);
        [[maybe_unused]] const long before = HeldMegabytes();
        SoundLogCapture log;
        COggSoundRead reader;
        EXPECT_EQ(reader.Open(0, path.c_str()), c.opens ? S_OK : E_FAIL) << log.Text();
        EXPECT_EQ(log.Contains("the codebooks of " + path + " "), !c.opens) << log.Text();
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(HeldMegabytes() - before, 32);
#endif
    }
}

// `setup` with one more codebook after its own, of `entries` entries in
// `dimensions` dimensions keeping no values: a few bytes, whatever its size.
std::string SetupWithPlainBook(const std::string& setup, long entries, int dimensions)
{
    return SetupWithMoreBooks(setup, 1, [&](oggpack_buffer* out) {
        WriteBookHead(out, entries, dimensions);
        oggpack_write(out, 0, 4); // no values
    });
}

// Runs `work` on a thread of a 2 MB stack, what glibc gives a new thread
// when the stack has no limit (`ulimit -s unlimited`).
void OnThreadOfSmallestStack(void (*work)(const std::string&), const std::string& path)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t(2) << 20);
    struct Job {
        void (*work)(const std::string&);
        const std::string* path;
    } job { work, &path };
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      const Job* j = static_cast<const Job*>(arg);
                      j->work(*j->path);
                      return nullptr;
                  },
                  &job),
        0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// libvorbis builds a codebook's decode tables with arrays of twelve bytes an
// entry on the stack: a 4 KB stream whose one book holds 1,030,000 entries
// in no dimension (within the entries a setup may claim) overflowed the
// stack of the thread that opened it, and a book of 262,144 entries that of
// a thread of 2 MB, which the program's threads get when the stack has no
// limit. A book of more than 65,536 entries (an encoder's largest holds
// 6,561) is refused at the opening, naming the file; one of 65,536 plays,
// opened and read on a thread of 2 MB.
TEST_F(OfflineSound, OggCodebooksOfMoreEntriesThanTheDecoderBuildsOnItsStackAreRefused)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 0.2, 22050, 1), 22050, 1));
    const std::vector<std::string> packets = audio_test::OggPackets(audio_test::ReadFile(tone));
    ASSERT_GE(packets.size(), 4u);
    const struct {
        long entries;
        int dimensions;
        bool opens;
    } cases[] = { { 1030000, 0, false }, { 262144, 1, false }, { 65537, 0, false }, { 65536, 1, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        std::vector<std::string> books = packets;
        books[2] = SetupWithPlainBook(packets[2], c.entries, c.dimensions);
        const std::string path = folder + "/books.ogg";
        audio_test::WriteFile(path, OggStreamOf(books, 3));
        EXPECT_EXIT(
            {
                OnThreadOfSmallestStack(
                    [](const std::string& file) {
                        std::vector<BYTE> buffer(16384);
                        unsigned n = 0;
                        COggSoundRead reader;
                        if (SUCCEEDED(reader.Open(0, file.c_str())))
                            reader.Read(unsigned(buffer.size()), buffer.data(), &n);
                    },
                    path);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        if (HasFailure())
            continue;
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), c.opens ? S_OK : E_FAIL) << log.Text();
        EXPECT_EQ(log.Contains(path + " has a codebook of " + std::to_string(c.entries) + " entries, more than 65536"),
            !c.opens)
            << log.Text();
    }
}

// The packets of a short tone of `channels` channels at `rate` Hz encoded
// at `quality` (-0.1 to 1).
std::vector<std::string> EncodedPackets(int channels, int rate, float quality)
{
    std::vector<std::string> out;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    for (const ogg_packet& h : headers)
        out.emplace_back(reinterpret_cast<const char*>(h.packet), size_t(h.bytes));
    const int frames = rate / 10;
    float** in = vorbis_analysis_buffer(&dsp, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            in[c][f] = 0.3f * float(std::sin(6.283 * 440.0 * f / rate));
    vorbis_analysis_wrote(&dsp, frames);
    vorbis_analysis_wrote(&dsp, 0);
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1)
            out.emplace_back(reinterpret_cast<const char*>(packet.packet), size_t(packet.bytes));
    }
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// Opens `path` with `reader`, expecting the decode-table bound to let it
// open or to refuse it with its line naming the file; an opened file reads
// `bytes` bytes (all of it when 0).
void OpenWithinTheTableBound(COggSoundRead& reader, const std::string& path, bool opens, unsigned bytes)
{
    SoundLogCapture log;
    EXPECT_EQ(reader.Open(0, path.c_str()), opens ? S_OK : E_FAIL) << log.Text();
    EXPECT_EQ(log.Contains("the codebooks of " + path + " make decode tables of more than 8388608 entries"), !opens)
        << log.Text();
    if (!opens)
        return;
    std::vector<BYTE> out(bytes ? bytes : reader.GetSize());
    unsigned n = 0;
    EXPECT_EQ(reader.Read(unsigned(out.size()), out.data(), &n), 0);
    if (!bytes) {
        EXPECT_EQ(n, out.size());
    }
}

// The decoder builds a chained stream's decode tables when it first reads
// it and keeps them until the file is closed; the opening check builds them
// too. 64 chained streams (262 KB), each with four books of 255,000 entries
// in no dimension, took 8.5 s of processor time to open, as long to read,
// and held 567 MB while they played. A file whose streams' tables hold more
// than 2^23 entries in all is refused at the opening, naming the file, with
// books of at most 65,536 entries too; a chain of 200 streams of the
// encoder's heaviest setup (6 channels, the highest quality) plays.
TEST_F(OfflineSound, OggChainsWhoseDecodeTablesOutweighAFileAreRefused)
{
    const std::vector<std::string> heavy = EncodedPackets(6, 44100, 1.0f);
    ASSERT_GE(heavy.size(), 4u);
    std::vector<std::string> light = EncodedPackets(1, 22050, 0.6f);
    ASSERT_GE(light.size(), 4u);
    for (int k = 0; k < 15; ++k)
        light[2] = SetupWithPlainBook(light[2], 65000, 0);
    const struct {
        const char* name;
        const std::vector<std::string>& packets;
        int streams;
        bool opens;
    } cases[] = { { "books.ogg", light, 64, false }, { "heavy.ogg", heavy, 200, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        for (int k = 0; k < c.streams; ++k)
            bytes += OggStreamOf(c.packets, k + 1);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, bytes);
        [[maybe_unused]] const long before = HeldMegabytes();
        {
            COggSoundRead reader;
            OpenWithinTheTableBound(reader, path, c.opens, 0);
#if !defined(__SANITIZE_ADDRESS__)
            // 200 streams of the heaviest setup hold about 110 MB of tables.
            EXPECT_LT(HeldMegabytes() - before, 160);
#endif
        }
    }
}

// The setup of a mono stream whose one codebook, of `entries` entries in
// `dimensions` dimensions keeping no values, is the group book of each of
// `residues` residues of `classifications` classifications; one floor of
// type 1 without partitions, one mapping and `modes` modes (those from
// `firstLong` on of long blocks, the rest of short blocks).
std::string SetupOfResiduesSharingABook(
    int residues, long classifications, long entries, int dimensions, unsigned long modes = 1, unsigned long firstLong = 1)
{
    oggpack_buffer b;
    oggpack_writeinit(&b);
    for (char c : std::string("\5vorbis"))
        oggpack_write(&b, (unsigned char)c, 8);
    oggpack_write(&b, 0, 8); // one book
    WriteBookHead(&b, entries, dimensions);
    oggpack_write(&b, 0, 4); // no values
    oggpack_write(&b, 0, 6); // one time
    oggpack_write(&b, 0, 16);
    oggpack_write(&b, 0, 6); // one floor of type 1, no partitions
    oggpack_write(&b, 1, 16);
    oggpack_write(&b, 0, 5);
    oggpack_write(&b, 0, 2);
    oggpack_write(&b, 8, 4);
    oggpack_write(&b, (unsigned long)(residues - 1), 6);
    for (int r = 0; r < residues; ++r) {
        oggpack_write(&b, 2, 16);
        oggpack_write(&b, 0, 24); // begin
        oggpack_write(&b, 0, 24); // end
        oggpack_write(&b, 0, 24); // partition size
        oggpack_write(&b, (unsigned long)(classifications - 1), 6);
        oggpack_write(&b, 0, 8); // the group book
        for (long c = 0; c < classifications; ++c)
            oggpack_write(&b, 0, 4); // no cascade
    }
    oggpack_write(&b, 0, 6); // one mapping: one submap, no coupling
    oggpack_write(&b, 0, 16);
    oggpack_write(&b, 0, 1);
    oggpack_write(&b, 0, 1);
    oggpack_write(&b, 0, 2);
    oggpack_write(&b, 0, 24);
    oggpack_write(&b, modes - 1, 6);
    for (unsigned long m = 0; m < modes; ++m) {
        oggpack_write(&b, m >= firstLong, 1);
        oggpack_write(&b, 0, 16); // window type
        oggpack_write(&b, 0, 16); // transform type
        oggpack_write(&b, 0, 8); // mapping 0
    }
    oggpack_write(&b, 1, 1); // framing
    std::string packet(reinterpret_cast<const char*>(oggpack_get_buffer(&b)), size_t(oggpack_bytes(&b)));
    oggpack_writeclear(&b);
    return packet;
}

// The decoder maps each partition value a residue's group book can name
// (the classifications to the power of its dimensions, up to its entries)
// to a block of its own while it gets ready to decode, and residues may
// share one book: a 1.5 KB stream of 64 residues of four classifications
// on one book of 65,536 entries in 8 dimensions took 1.5 s at its first read
// and held 228 MB while it played, the book weighing 65,536 entries. The maps
// weigh against the file's decode tables too: that stream is refused at the
// opening, naming the file; one residue on that book, or 64 on a book in two
// dimensions, play.
TEST_F(OfflineSound, OggResiduesWhosePartitionMapsOutweighAFileAreRefused)
{
    std::vector<std::string> packets = EncodedPackets(1, 22050, 0.3f);
    ASSERT_GE(packets.size(), 3u);
    packets.resize(3);
    for (int k = 0; k < 100; ++k)
        packets.emplace_back(1, '\0'); // silent short blocks
    const struct {
        int residues;
        long classifications;
        int dimensions;
        bool opens;
    } cases[] = { { 64, 4, 8, false }, { 64, 2, 15, false }, { 1, 4, 8, true }, { 64, 64, 2, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.residues) + " residues, " + std::to_string(c.dimensions) + " dimensions");
        packets[2] = SetupOfResiduesSharingABook(c.residues, c.classifications, 65536, c.dimensions);
        const std::string path = folder + "/residues.ogg";
        audio_test::WriteFile(path, OggStreamOf(packets, 9));
        [[maybe_unused]] const long before = HeldMegabytes();
        COggSoundRead reader;
        OpenWithinTheTableBound(reader, path, c.opens, 4096);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(HeldMegabytes() - before, 32);
#endif
    }
}

// The pages of `file`, each whole, up to the first bytes that begin none.
std::vector<std::string> PagesOf(const std::string& file)
{
    std::vector<std::string> pages;
    for (size_t at = 0; at + 27 <= file.size() && file.compare(at, 4, "OggS") == 0;) {
        const auto segments = size_t(uint8_t(file[at + 26]));
        size_t length = 27 + segments;
        for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i)
            length += uint8_t(file[at + 27 + i]);
        pages.push_back(file.substr(at, length));
        at += length;
    }
    return pages;
}

// `file` (an OGG of one stream or a chain) whose last page claims the sample
// position `claimed` without ending the stream: the decoder then takes the
// claim for its position, and a looping track starts again after it.
std::string WithLastGranule(const std::string& file, int64_t claimed)
{
    std::vector<std::string> pages = PagesOf(file);
    std::string& last = pages.back();
    std::memcpy(&last[6], &claimed, 8);
    last[5] = char(last[5] & ~4);
    ogg_page og {};
    og.header = reinterpret_cast<unsigned char*>(last.data());
    og.header_len = 27 + og.header[26];
    og.body = og.header + og.header_len;
    og.body_len = long(last.size()) - og.header_len;
    ogg_page_checksum_set(&og);
    std::string out;
    for (const std::string& page : pages)
        out += page;
    return out;
}

// Writes `bytes` to `path` and opens it with the OGG reader: it opens, or
// is refused with the line naming it and saying `reason`.
void ExpectOpensOrIsRefused(const std::string& path, const std::string& bytes, bool opens, const std::string& reason)
{
    audio_test::WriteFile(path, bytes);
    SoundLogCapture log;
    COggSoundRead reader;
    EXPECT_EQ(reader.Open(0, path.c_str()), opens ? S_OK : E_FAIL) << log.Text();
    EXPECT_EQ(log.Contains("  CCOggSoundRead::Open error: " + path + " " + reason + "\n"), !opens) << log.Text();
}

// The decoder builds a stream's residue partition maps again each time it
// takes the stream up: at each stream of a chain, and at each rewind of a
// looping chain. Two streams of 52 ms whose 8 residues share a book of
// 65,536 entries in 8 dimensions (916 bytes) took 68 ms a round: the refill
// thread of a looping track held its lock without a break and the show
// waited up to 9 s for it. Such a chain is refused at the opening, naming
// the file; the same streams alone, or long enough to play longer than
// their maps take to build, or a chain of an encoder's setups, open.
TEST_F(OfflineSound, OggChainsTooShortForTheirPartitionMapsAreRefused)
{
    std::vector<std::string> packets = EncodedPackets(1, 22050, 0.3f);
    ASSERT_GE(packets.size(), 3u);
    packets.resize(3);
    const std::string encoders = packets[2];
    const auto stream = [&](const std::string& setup, int blocks) {
        std::vector<std::string> p = packets;
        p[2] = setup;
        for (int k = 0; k < blocks; ++k)
            p.emplace_back(1, '\0'); // silent short blocks
        return OggStreamOf(p, 7);
    };
    const std::string heavy = SetupOfResiduesSharingABook(8, 4, 65536, 8);
    const auto chain = [](const std::string& s) { return WithSerial(s, 1) + WithSerial(s, 2); };
    const struct {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        { "short_chain.ogg", chain(stream(heavy, 4)), false },
        { "one_short_stream.ogg", stream(heavy, 4), true },
        { "long_chain.ogg", chain(stream(heavy, 400)), true },
        { "short_chain_of_an_encoder.ogg", chain(stream(encoders, 4)), true },
        // The time the chain plays is what its packets give, not the 12
        // hours its last page claims.
        { "short_chain_claiming_hours.ogg", WithLastGranule(chain(stream(heavy, 4)), 1000000000), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOpensOrIsRefused(folder + "/" + c.name, c.bytes, c.opens,
            "chains streams too short for the partition maps the decoder builds again at each of them");
    }
}

// `file` with `count` packets of no samples between its headers and its
// first packet of samples.
std::string WithPacketsOfNoSamples(const std::string& file, long count, size_t bytes)
{
    return WithPacketsOfNoSamplesAt(file, [count](size_t i, size_t) { return i == 3 ? count : 0; }, bytes);
}

// Each round of a sound the decoder reads every page after the headers and
// tries each packet of the stream, one after another within one read while
// they give no samples: 50 ms of sound after 50 million empty packets (55 MB)
// took 0.68 s a round, a looping music track 14 times its playing time, in
// one read. A file whose pages and packets weigh
// more than its samples' playing time allows is refused at the opening,
// naming the file, as a sound held whole and as music; the same sound with
// a few such packets, and an encoder's streams of 3 ms to 10 s, up to eight
// channels at 192 kHz, open. The playing time is what the packets can hold
// (a Vorbis packet gives at most half its long block), not what the last
// page claims: the same empty packets behind a last page claiming 12 hours
// passed, and a round still took 14 times its playing time.
TEST_F(OfflineSound, OggPagesAndPacketsFarBeyondTheirPlayingTimeAreRefused)
{
    const std::string tonePath = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tonePath, audio_test::Tone(440.0, 0.5, 0.05, 22050, 1), 22050, 1));
    const std::string tone = audio_test::ReadFile(tonePath);
    const struct {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        { "empty_packets.ogg", WithPacketsOfNoSamples(tone, 100000, 0), false },
        { "large_packets.ogg", WithPacketsOfNoSamples(tone, 400, 4000), false },
        { "few_empty_packets.ogg", WithPacketsOfNoSamples(tone, 1000, 0), true },
        { "tone.ogg", tone, true },
        { "empty_packets_claiming_hours.ogg", WithLastGranule(WithPacketsOfNoSamples(tone, 100000, 0), 1000000000),
            false },
        { "large_packets_claiming_hours.ogg", WithLastGranule(WithPacketsOfNoSamples(tone, 400, 4000), 1000000000),
            false },
        { "chain_of_empty_packets_claiming_hours.ogg",
            WithSerial(WithPacketsOfNoSamples(tone, 150000, 0), 1)
                + WithSerial(WithLastGranule(WithPacketsOfNoSamples(tone, 150000, 0), 1000000000), 2),
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        const std::string line
            = "  CCOggSoundRead::Open error: " + path + " holds more pages and packets than its samples take to play\n";
        {
            SoundLogCapture log;
            COggSoundRead reader;
            EXPECT_EQ(reader.Open(0, path.c_str()), c.opens ? S_OK : E_FAIL) << log.Text();
            EXPECT_EQ(log.Contains(line), !c.opens) << log.Text();
            if (c.opens) {
                EXPECT_NEAR(reader.GetLengthSeconds(), 0.05, 0.01);
            }
        }
        SoundLogCapture log;
        SoundObject sound;
        EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), c.opens ? S_OK : E_FAIL) << log.Text();
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        EXPECT_EQ(stream.Open(0, path), c.opens);
    }
    // An encoder's streams, from a few ms to many seconds.
    const struct {
        int channels;
        int rate;
        double seconds;
    } encoded[] = { { 8, 192000, 0.5 }, { 2, 44100, 0.003 }, { 2, 48000, 10.0 } };
    for (const auto& e : encoded) {
        SCOPED_TRACE(e.rate);
        const std::string path
            = folder + "/encoded" + std::to_string(e.rate) + "_" + std::to_string(e.channels) + ".ogg";
        ASSERT_TRUE(audio_test::WriteOgg(
            path, audio_test::Tone(440.0, 0.5, e.seconds, e.rate, e.channels), e.rate, e.channels));
        SoundLogCapture log;
        COggSoundRead reader;
        EXPECT_EQ(reader.Open(0, path.c_str()), S_OK) << log.Text();
    }
}

// Within one read the decoder goes through pages and packets until a packet
// gives samples: 120 s of tone with 58 million empty packets in one place
// (64 MB, within the bound of a round) took 0.9 s in one read with the music
// stream's lock held. A file whose pages and packets between two packets of
// samples weigh more than one read may go through is refused, naming the
// file: a 4 s tone with a million empty packets (18 M units of the 67 M its
// round may weigh) in its middle, after its headers or at its end, or with
// fewer at its end and after its headers (read together at the rewind of a
// looping sound), or at the end of one stream of a chain and the start of
// the next. The same packets spread between its packets of samples open;
// five times as many spread are refused by the bound of a round, as before.
TEST_F(OfflineSound, OggPagesAndPacketsOneReadGoesThroughAreBounded)
{
    const std::string tonePath = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tonePath, audio_test::Tone(440.0, 0.5, 4.0, 22050, 1), 22050, 1));
    const std::string tone = audio_test::ReadFile(tonePath);
    const auto at = [&](long middle, long start, long end) {
        return WithPacketsOfNoSamplesAt(
            tone,
            [=](size_t i, size_t n) {
                return (i == 3 ? start : 0) + (i == (n + 3) / 2 ? middle : 0) + (i == n ? end : 0);
            },
            0);
    };
    const auto spread = [&](long count) {
        return WithPacketsOfNoSamplesAt(
            tone, [=](size_t i, size_t n) { return i > 3 && i < n ? count / long(n - 4) : 0; }, 0);
    };
    enum Verdict { Opens, OneReadRefused, RoundRefused };
    const struct {
        const char* name;
        std::string bytes;
        Verdict verdict;
    } cases[] = {
        { "middle.ogg", at(1000000, 0, 0), OneReadRefused },
        { "after_headers.ogg", at(0, 1000000, 0), OneReadRefused },
        { "end.ogg", at(0, 0, 1000000), OneReadRefused },
        { "end_and_start.ogg", at(0, 150000, 150000), OneReadRefused },
        { "start.ogg", at(0, 150000, 0), Opens },
        { "chain_end_and_start.ogg", WithSerial(at(0, 0, 150000), 1) + WithSerial(at(0, 150000, 0), 2),
            OneReadRefused },
        { "spread.ogg", spread(1000000), Opens },
        { "spread_beyond_a_round.ogg", spread(5000000), RoundRefused },
        { "tone.ogg", tone, Opens },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        const std::string oneRead = "  CCOggSoundRead::Open error: " + path
            + " holds more pages and packets between two packets of samples than one read may go through\n";
        const std::string round
            = "  CCOggSoundRead::Open error: " + path + " holds more pages and packets than its samples take to play\n";
        {
            SoundLogCapture log;
            COggSoundRead reader;
            EXPECT_EQ(reader.Open(0, path.c_str()), c.verdict == Opens ? S_OK : E_FAIL) << log.Text();
            EXPECT_EQ(log.Contains(oneRead), c.verdict == OneReadRefused) << log.Text();
            EXPECT_EQ(log.Contains(round), c.verdict == RoundRefused) << log.Text();
            if (c.verdict == Opens) {
                EXPECT_NEAR(reader.GetLengthSeconds(), 4.0, 0.05);
            }
        }
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        EXPECT_EQ(stream.Open(0, path), c.verdict == Opens);
    }
}

// A later stream of a chain may carry tags of megabytes (a cover picture):
// the decoder reads them once as the stream begins, at a cost in proportion
// to their bytes, so they weigh no more on one read than the file's bytes
// do. A chain of two 10 s streams whose second has 5 MB of tags opens and
// plays across the change of stream.
TEST_F(OfflineSound, ChainsWithLargeTagsInALaterStreamOpen)
{
    const std::string first = audio_test::ReadFile(SilentOggOfManyPackets(folder, 470));
    const std::string second = audio_test::ReadFile(SilentOggOfManyPackets(folder, 470, 5u << 20));
    const std::string path = folder + "/tagged_chain.ogg";
    audio_test::WriteFile(path, WithSerial(first, 1) + WithSerial(second, 2));
    SoundLogCapture log;
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), S_OK) << log.Text();
    EXPECT_NEAR(reader.GetLengthSeconds(), 20.0, 0.5);
    std::vector<BYTE> buffer(1 << 20);
    unsigned total = 0;
    for (unsigned n = 1; n > 0; total += n)
        ASSERT_EQ(reader.Read(unsigned(buffer.size()), buffer.data(), &n), S_OK) << log.Text();
    EXPECT_GT(total, 19u * 48000 * 8 * 2);
}

// `file` (an OGG of one stream) with, after its middle page, `gaps` times:
// a page holding an open packet of an audio packet's first byte, a page
// lost (its sequence number skipped) and `pages` pages of 255 empty packets,
// the first continuing the lost page's packet; the pages after renumbered.
std::string WithLostPagesBeforeEmptyRuns(const std::string& file, int gaps, int pages)
{
    const std::vector<std::string> list = PagesOf(file);
    uint32_t serial = 0;
    std::memcpy(&serial, &list[0][14], 4);
    const auto page = [serial](int flags, uint32_t sequence, const std::string& lacing, const std::string& body) {
        std::string out(27, '\0');
        std::memcpy(out.data(), "OggS", 4);
        out[5] = char(flags);
        const int64_t none = -1;
        std::memcpy(&out[6], &none, 8);
        std::memcpy(&out[14], &serial, 4);
        std::memcpy(&out[18], &sequence, 4);
        out[26] = char(lacing.size());
        return out + lacing + body;
    };
    const size_t middle = list.size() / 2;
    uint32_t sequence = 0;
    std::memcpy(&sequence, &list[middle][18], 4);
    ++sequence;
    std::string out;
    for (size_t i = 0; i <= middle; ++i)
        out += list[i];
    for (int g = 0; g < gaps; ++g) {
        out += page(0, sequence++, std::string(1, char(255)), std::string(255, '\0'));
        ++sequence; // the page lost
        out += page(1, sequence++, std::string(255, '\0'), "");
        for (int p = 1; p < pages; ++p)
            out += page(0, sequence++, std::string(255, '\0'), "");
    }
    for (size_t i = middle + 1; i < list.size(); ++i) {
        std::string later = list[i];
        std::memcpy(&later[18], &sequence, 4);
        ++sequence;
        out += later;
    }
    // Every page's checksum, set with its serial number.
    return WithSerial(out, serial);
}

// A page lost drops the packet it left open, and the decoder's read passes
// the gap on: runs of empty packets that each end at such a dropped packet
// are one run of one read. 220 of them, each just under what one read may
// go through, took 1.3 s in one read of 32 frames (59 MB). Two runs of 600
// pages after lost pages are refused as one, naming the file; one opens.
TEST_F(OfflineSound, OggRunsOfEmptyPacketsAcrossLostPagesAreOneRead)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 10.0, 8000, 1), 8000, 1));
    const std::string file = audio_test::ReadFile(tone);
    const struct {
        const char* name;
        int gaps;
        bool opens;
    } cases[] = { { "one_lost_page.ogg", 1, true }, { "two_lost_pages.ogg", 2, false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOpensOrIsRefused(folder + "/" + c.name, WithLostPagesBeforeEmptyRuns(file, c.gaps, 600), c.opens,
            "holds more pages and packets between two packets of samples than one read may go through");
    }
}

// The setup of a mono stream of `modes` modes, those from `firstLong` on of
// long blocks: one codebook of 4 entries, one floor of type 1 without
// partitions, one residue and one mapping.
std::string SetupOfModes(unsigned long modes, unsigned long firstLong)
{
    return SetupOfResiduesSharingABook(1, 1, 4, 1, modes, firstLong);
}

// The playing time a file's pages and packets are weighed against is what
// its pages claim, but no more than its packets can give: packets the
// decoder cannot take as audio (a mode the setup lacks, a packet of a long
// block too short for its window flags) give none, however long the pages
// say the stream plays. 50,000 such packets of a byte (a page each) behind
// a claim of 145 s are refused, naming the file; 100,000 packets of silence
// open. (Twice as many such packets in one place outweigh what one read may
// go through as well.)
TEST_F(OfflineSound, OggPacketsTheDecoderCannotPlayCountNoPlayingTime)
{
    std::vector<std::string> packets = EncodedPackets(1, 22050, 0.3f);
    ASSERT_GE(packets.size(), 3u);
    packets.resize(3);
    const auto stream = [&](const std::string& setup, char audio, long count) {
        std::vector<std::string> p = packets;
        p[2] = setup;
        for (int k = 0; k < 4; ++k)
            p.emplace_back(1, '\0'); // silent short blocks
        for (long k = 0; k < count; ++k)
            p.emplace_back(1, audio);
        p.emplace_back(1, '\0');
        return OggStreamOf(p, 7);
    };
    const struct {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        // Mode 3 of three: the decoder refuses each packet.
        { "no_such_mode.ogg", stream(SetupOfModes(3, 3), '\6', 50000), false },
        // Mode 32 of 33, of long blocks: the window flags lie past the byte.
        { "cut_long_blocks.ogg", stream(SetupOfModes(33, 32), '\x40', 50000), false },
        { "silence.ogg", stream(SetupOfModes(3, 3), '\0', 100000), true },
        { "silent_long_blocks.ogg", stream(SetupOfModes(3, 1), '\2', 100000), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        ExpectOpensOrIsRefused(path, c.bytes, c.opens, "holds more pages and packets than its samples take to play");
        COggStream music;
        ASSERT_TRUE(music.Init());
        EXPECT_EQ(music.Open(0, path), c.opens);
    }
}

// A music player that goes while an OGG track opens cuts the opening short,
// as it cuts a DirectShow track's: the show's window stays on the screen,
// deaf to input, until the player is gone. A chain of 1,200 streams of
// 0.3 s (near the most decode tables a file's streams may build) takes
// about 0.4 s to check and as long again to open, and the player waited for
// it. The opening is cut short while it is
// checked: the decoder's own opening, once begun, runs to its end, since one
// cut short keeps every stream's headers read so far for good. The chain's
// last stream has another rate, so a check that runs to its end says so.
TEST_F(OfflineSound, PlayerThatGoesCutsAnOggOpeningShort)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(440.0, 0.5, 0.3, 22050, 1), 22050, 1));
    const std::string other = folder + "/other.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(other, audio_test::Tone(440.0, 0.5, 0.05, 44100, 1), 44100, 1));
    const std::string chain = ChainOf(audio_test::ReadFile(tone), 1199) + WithSerial(audio_test::ReadFile(other), 1199);
    const std::string refused = " has other channels or another rate";
    {
        const std::string path = folder + "/whole.ogg";
        audio_test::WriteFile(path, chain);
        SoundLogCapture log;
        COggSoundRead reader;
        EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL);
        ASSERT_TRUE(log.Contains(path + refused)) << log.Text();
    }
    for (const int wait : { 0, 1, 20, 60 }) {
        SCOPED_TRACE(wait);
        const std::string path = folder + "/chain" + std::to_string(wait) + ".ogg";
        audio_test::WriteFile(path, audio_test::ReadFile(tone));
        SoundLogCapture log;
        ManualTimer clock;
        auto player = std::make_unique<CMusicPlayer>(&clock);
        ASSERT_TRUE(player->AddTrack(path, 0, 1, 0, 100));
        audio_test::WriteFile(path, chain);
        player->PlayCurrentTrack(false, false);
        EXPECT_TRUE(player->GetTrack(0)->IsOpening());
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        player.reset();
        EXPECT_FALSE(log.Contains(path + refused)) << log.Text();
    }
}

// Chained streams of one format are read in order, the first stream first.
// Where the first stream's samples fit on one page, the decoder's opening
// passed over them and began with the second: a second of 441 Hz chained
// with half a second of 2,205 Hz read as the half second alone (22,050 of
// the 66,150 bytes it announced), so the sound was refused as cut short and
// music played only its last part.
TEST_F(OfflineSound, ChainedOggStreamsAreReadFromTheFirst)
{
    const std::string a = folder + "/a.ogg", b = folder + "/b.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(a, audio_test::Tone(441.0, 0.5, 1.0, 22050, 1), 22050, 1));
    ASSERT_TRUE(audio_test::WriteOgg(b, audio_test::Tone(2205.0, 0.5, 0.5, 22050, 1), 22050, 1));
    const std::string path = folder + "/ab.ogg";
    audio_test::WriteFile(path, WithSerial(audio_test::ReadFile(a), 1) + WithSerial(audio_test::ReadFile(b), 2));
    COggSoundRead reader;
    ASSERT_EQ(reader.Open(0, path.c_str()), 0);
    ASSERT_EQ(reader.GetSize(), 66150u);
    std::vector<BYTE> out(reader.GetSize());
    unsigned n = 0;
    ASSERT_EQ(reader.Read(unsigned(out.size()), out.data(), &n), 0);
    ASSERT_EQ(n, out.size());
    // Sign changes in a tenth of a second: 88 at 441 Hz, 441 at 2,205 Hz.
    const auto crossings = [&](unsigned frame) {
        int count = 0;
        int16_t previous = 0;
        for (unsigned f = frame; f < frame + 2205; ++f) {
            int16_t v;
            std::memcpy(&v, &out[f * 2], 2);
            count += (v >= 0) != (previous >= 0);
            previous = v;
        }
        return count;
    };
    EXPECT_NEAR(crossings(2205), 88, 4);
    EXPECT_NEAR(crossings(22050 + 2205), 441, 4);
    SoundObject sound;
    EXPECT_EQ(sound.Create(0, path.c_str(), 1, false, false), S_OK);
}

// A stream's bytes as written, and with 300 bytes that are no page before,
// between or after its pages.
struct NamedBytes {
    std::string name;
    std::string bytes;
};
std::vector<NamedBytes> WithBytesOutsideItsPages(const std::string& clean)
{
    const size_t lastPage = clean.rfind("OggS");
    const std::string junk(300, 'x');
    return { { "clean.ogg", clean }, { "bytes_before_the_pages.ogg", junk + clean },
        { "bytes_between_pages.ogg", clean.substr(0, lastPage) + junk + clean.substr(lastPage) },
        { "bytes_after_the_pages.ogg", clean + junk } };
}

// A rewind gives again the samples the first reading gave. vorbisfile's seek
// to the start of a stream whose samples hold no page with a position before
// its last page, but bytes that are no page, takes the last page its search
// found after reading on has moved the sync buffer under it: libogg got a
// page whose header was another's and moved a negative length (a 12,741-byte
// file found by fuzzing). A file with bytes outside its pages is read as its
// pages alone, and rewound by a seek as any other.
TEST_F(OfflineSound, OggRewindGivesTheFirstReadingAgain)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(441.0, 0.5, 1.0, 22050, 1), 22050, 1));
    const std::string clean = audio_test::ReadFile(tone);
    ASSERT_NE(clean.rfind("OggS"), std::string::npos);
    std::vector<NamedBytes> cases = WithBytesOutsideItsPages(clean);
    cases.push_back({ "chain.ogg", WithSerial(clean, 1) + WithSerial(clean, 2) });
    cases.push_back({ "fuzzed.ogg", audio_test::ReadFile(AEROLUME_OGG_CORPUS "/rewind_after_damaged_bytes.ogg") });
    for (const NamedBytes& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        COggSoundRead reader;
        ASSERT_EQ(reader.Open(0, path.c_str()), 0);
        const auto readAll = [&] {
            std::vector<BYTE> out(reader.GetSize() + 4096);
            unsigned total = 0, n = 0;
            while (total < out.size()
                && SUCCEEDED(reader.Read(unsigned(out.size()) - total, out.data() + total, &n)) && n > 0)
                total += n;
            out.resize(total);
            return out;
        };
        const std::vector<BYTE> first = readAll();
        for (int rewind = 0; rewind < 2; ++rewind) {
            ASSERT_EQ(reader.Reset(), 0);
            const std::vector<BYTE> again = readAll();
            EXPECT_EQ(again.size(), first.size());
            EXPECT_TRUE(again == first);
        }
    }
}

// The processor time this thread has used, in seconds.
double ThreadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A looping sound is rewound at the end of each round. A file with bytes
// outside its pages was rewound by opening its decoder anew, which built its
// decode tables again: a sound of four short blocks whose 16 residues share
// a book of 65,536 entries in 8 dimensions (tables near the bound a file may
// build) took 0.6 s a round, holding the music stream's lock while its 12 ms
// of sound played. Its decoder now reads the file's pages alone and seeks to
// the start, as it does in a file of whole pages: 40 rounds cost less than
// the opening, and each gives the first round's samples again.
TEST_F(OfflineSound, RewindsOfAnOggWithBytesOutsideItsPagesCostLessThanItsOpening)
{
    std::vector<std::string> packets = EncodedPackets(1, 22050, 0.3f);
    ASSERT_GE(packets.size(), 3u);
    packets.resize(3);
    packets[2] = SetupOfResiduesSharingABook(8, 4, 65536, 8);
    for (int k = 0; k < 4; ++k)
        packets.emplace_back(1, '\0'); // silent short blocks
    const std::string clean = OggStreamOf(packets, 7);
    ASSERT_NE(clean.rfind("OggS"), std::string::npos);
    for (const NamedBytes& c : WithBytesOutsideItsPages(clean)) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        COggSoundRead reader;
        const double start = ThreadSeconds();
        ASSERT_EQ(reader.Open(0, path.c_str()), 0);
        std::vector<BYTE> first(reader.GetSize() + 4096);
        unsigned n = 0;
        ASSERT_EQ(reader.Read(unsigned(first.size()), first.data(), &n), 0);
        first.resize(n);
        const double opening = ThreadSeconds() - start;
        for (int round = 0; round < 40; ++round) {
            ASSERT_EQ(reader.Reset(), 0);
            std::vector<BYTE> again(first.size() + 4096);
            ASSERT_EQ(reader.Read(unsigned(again.size()), again.data(), &n), 0);
            again.resize(n);
            ASSERT_TRUE(again == first) << "round " << round;
        }
        const double rounds = ThreadSeconds() - start - opening;
        EXPECT_LT(rounds, opening) << "the opening took " << opening << " s, 40 rounds " << rounds << " s";
    }
}

// The opening of a chain seeks to its start, as a rewind does: a chain with
// bytes outside its pages is refused with a line (a stream of headers only,
// then the fuzzed file above, crashed the opening as that file's rewind did).
TEST_F(OfflineSound, OggChainsWithBytesOutsideTheirPagesAreRefused)
{
    const std::string tone = folder + "/tone.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(tone, audio_test::Tone(441.0, 0.5, 1.0, 22050, 1), 22050, 1));
    const std::string clean = audio_test::ReadFile(tone);
    // The tone's two pages of headers, the second ending the stream.
    const size_t second = clean.find("OggS", 1);
    const size_t samples = clean.find("OggS", second + 1);
    ASSERT_NE(samples, std::string::npos);
    std::string headers = clean.substr(0, samples);
    headers[second + 5] = char(headers[second + 5] | 4);
    const std::string fuzzed = audio_test::ReadFile(AEROLUME_OGG_CORPUS "/rewind_after_damaged_bytes.ogg");
    ASSERT_FALSE(fuzzed.empty());
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "bytes_between_links.ogg", WithSerial(clean, 1) + std::string(300, 'x') + WithSerial(clean, 2) },
        { "headers_then_fuzzed.ogg", WithSerial(headers, 0x500) + fuzzed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        SoundLogCapture log;
        COggSoundRead reader;
        EXPECT_EQ(reader.Open(0, path.c_str()), E_FAIL);
        EXPECT_TRUE(log.Contains(
            "  CCOggSoundRead::Open error: " + path + " chains streams with bytes outside their pages\n"))
            << log.Text();
    }
}

// A sound is held once. A 15 KB OGG of tiny silent packets decoding to 62 MB
// took 200 MB at the peak: its samples were read into memory, copied into a
// buffer, and the buffer's whole-length lock made a third copy (a 47 KB file
// of 218 MB took 704 MB). The samples are now decoded into the buffer a piece
// at a time. Objects made alike from one file (the show gives each of its
// three airplanes the same two engine loops) each decoded it again: 3 x 62 MB
// (and 3 x 200 MB at the peak); they share one buffer's samples now, each
// playing on its own.
TEST_F(OfflineSound, OggSamplesAreHeldOnce)
{
    // The comment pads the file to a size its samples may decode from.
    const std::string path = SilentOggOfManyPackets(folder, 4000, 300000);
    unsigned size = 0;
    double bytesPerSecond = 0.0;
    {
        COggSoundRead reader;
        ASSERT_EQ(reader.Open(0, path.c_str()), 0);
        size = reader.GetSize();
        bytesPerSecond = reader.GetFormat().nAvgBytesPerSec;
    }
    const long samples = long(size >> 20);
    ASSERT_GT(samples, 50);
    const long before = audio_test::ResidentMegabytes();
    audio_test::PeakMegabytesSinceLastCall();
    {
        SoundObject sounds[3];
        for (SoundObject& sound : sounds) {
            ASSERT_EQ(sound.Create(0, path.c_str(), 1, false, true), 0);
            EXPECT_NEAR(double(sound.GetLength()), double(size) / bytesPerSecond, 0.01);
        }
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer's heap keeps freed blocks a while.
        EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, 2 * samples + samples / 2 + 8);
#else
        EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, samples + samples / 4 + 8);
#endif
        EXPECT_EQ(sounds[1].PlayBuffer(true), 0);
        EXPECT_TRUE(sounds[1].IsPlaying());
        EXPECT_FALSE(sounds[0].IsPlaying());
        EXPECT_FALSE(sounds[2].IsPlaying());
        sounds[1].Stop();
    }
    // Made otherwise (without a frequency control), a sound of the same file
    // has its own; 3-D sounds share as the others do.
    SoundObject plain;
    ASSERT_EQ(plain.Create(0, path.c_str(), 1, false, false), 0);
    const std::string mono = folder + "/mono.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(mono, audio_test::Tone(440.0, 0.5, 0.5, 22050, 1), 22050, 1));
    SoundObject placed[2];
    for (SoundObject& sound : placed) {
        ASSERT_EQ(sound.Create(0, mono.c_str(), 1, true, true), 0);
        EXPECT_TRUE(sound.Is3D());
        EXPECT_EQ(sound.GetOriginalFrequency(), 22050u);
    }
}

TEST_F(OfflineSound, WaveAndOggFormatsBeyondSixteenBitStereoLoad)
{
    const std::vector<int16_t> tone = audio_test::Tone(440.0, 0.5, 0.3, 44100, 1);
    auto wave = [&](int channels, int bits, bool extensible, uint16_t tag) {
        std::string data;
        for (int16_t v : tone)
            for (int ch = 0; ch < channels; ++ch) {
                if (tag == 3) {
                    float f = float(v) / 32768.0f;
                    data.append(reinterpret_cast<const char*>(&f), 4);
                } else {
                    int32_t w = int32_t(v) << 16;
                    data.append(reinterpret_cast<const char*>(&w) + (4 - bits / 8), size_t(bits / 8));
                }
            }
        std::string fmt = extensible ? ExtensibleFmt(channels, bits, tag) : FmtBody(channels, 44100, bits);
        if (!extensible && tag == 3)
            fmt[0] = 3;
        return Riff("WAVE", Chunk("fmt ", fmt) + Chunk("data", data));
    };
    struct Case {
        const char* name;
        std::string bytes;
        int reader;
    } cases[] = {
        { "24-bit", wave(2, 24, false, 1), 0 },
        { "32-bit", wave(1, 32, false, 1), 0 },
        { "float", wave(2, 32, false, 3), 0 },
        { "extensible 24-bit", wave(2, 24, true, 1), 0 },
        { "extensible float 5.1", wave(6, 32, true, 3), 0 },
    };
    for (const Case& c : cases) {
        std::string path = folder + "/f.wav";
        audio_test::WriteFile(path, c.bytes);
        SoundLogCapture log;
        SoundObject s;
        ASSERT_EQ(s.Create(0, path.c_str(), c.reader, false, false), 0) << c.name << log.Text();
        ASSERT_EQ(s.PlayBuffer(false), 0) << c.name;
        auto out = Render(4410);
        EXPECT_GT(audio_test::Rms(out, 0, 0, 4410), 0.05) << c.name;
        s.Stop();
    }
    std::vector<int16_t> six(tone.size() * 6, 0);
    for (size_t i = 0; i < tone.size(); ++i)
        six[i * 6] = tone[i];
    ASSERT_TRUE(audio_test::WriteOgg(folder + "/six.ogg", six, 44100, 6));
    SoundObject s;
    ASSERT_EQ(s.Create(0, (folder + "/six.ogg").c_str(), 1, false, false), 0);
    ASSERT_EQ(s.PlayBuffer(false), 0);
    auto out = Render(4410);
    EXPECT_GT(audio_test::Rms(out, 0, 0, 4410), 0.05);
    EXPECT_LT(audio_test::Rms(out, 1, 0, 4410), 0.01); // front left only
}

} // namespace
