// The WAVE and OGG readers: chunk parsing, sizes, and damaged input.
#include "SoundTestSupport.h"

#include <Engine/SoundReaders.h>

#include <ogg/ogg.h>

#include <cstring>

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
    const WaveCase cases[] = {
        { "plain", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16)) + Chunk("data", data)), nullptr },
        { "other chunks first",
            Riff("WAVE",
                Chunk("LIST", "abc") + Chunk("fmt ", FmtBody(1, 8000, 16)) + Chunk("fact", "1234")
                    + Chunk("data", data)),
            nullptr },
        { "extended format", Riff("WAVE", Chunk("fmt ", nonPcm + std::string("\x02\x00xy", 4)) + Chunk("data", data)),
            nullptr },
        { "fmt of 14 bytes", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16).substr(0, 14)) + Chunk("data", data)),
            "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n" },
        { "not WAVE", Riff("AVI ", Chunk("fmt ", FmtBody(1, 8000, 16))), "  ReadMMIO error: not RIFF/WAVE format\n" },
        { "no RIFF", std::string("RIF"), "  ReadMMIO error: mmioDescend returned 109\n" },
        { "no fmt", Riff("WAVE", Chunk("data", data)),
            "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned 109\n" },
        { "extra bytes cut", Riff("WAVE", Chunk("fmt ", nonPcm + std::string("\x40\x00xy", 4))),
            "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n" },
        { "no data", Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16))),
            "  WaveStartDataRead error: mmioDescend returned 109\n" },
        { "data larger than the file",
            Riff("WAVE", Chunk("fmt ", FmtBody(1, 8000, 16)) + Chunk("data", 0x7FFFFFF0u, data)),
            "  WaveStartDataRead error: data chunk of 2147483632 bytes runs past the end of the file\n" },
        { "fmt larger than the file", Riff("WAVE", Chunk("fmt ", 0x10000000u, FmtBody(1, 8000, 16))),
            "  ReadMMIO error: mmioAscend returned 107\n" },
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
            EXPECT_TRUE(log.Contains(c.message)) << c.name << ": " << log.Text();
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
    EXPECT_TRUE(log.Contains("  WaveOpenFile error: mmioOpen returned NULL\n"));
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
    EXPECT_TRUE(log.Contains("  COggSoundRead::Read error: error in the stream\n"));
}

TEST_F(Readers, OggThatCannotBeOpened)
{
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    } cases[] = {
        { "missing", folder + "/missing.ogg", "  CCOggSoundRead::Open error: fopen call failed\n" },
        { "empty name", "", "  CCOggSoundRead::Open error: fopen call failed\n" },
        { "not OGG", Write("junk.ogg", std::string(3000, 'x')),
            "  CCOggSoundRead::Open error: ov_open returned -132\n" },
        { "empty file", Write("empty.ogg", ""), "  CCOggSoundRead::Open error: ov_open returned -132\n" },
    };
    for (const Case& c : cases) {
        COggSoundRead reader;
        SoundLogCapture log;
        EXPECT_EQ(reader.Open(0, c.path.c_str()), E_FAIL) << c.name;
        EXPECT_TRUE(log.Contains(c.message)) << c.name << ": " << log.Text();
    }
}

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

} // namespace
