// WinMM's multimedia files: chunk navigation and direct buffer reading over
// a disk file and over a block of memory.
#include "audio_files.h"

#include <mmsystem.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using audio_test::Chunk;

// The same bytes opened as a disk file and as memory.
class MmioSource : public ::testing::TestWithParam<bool> {
protected:
    // The memory case hands out a pointer into the member string, not into the argument, so the
    // block outlives this call. A second Open in one test would change that string under the first
    // handle.
    HMMIO Open(const std::string& bytes)
    {
        data = bytes;
        if (GetParam()) {
            MMIOINFO info = {};
            info.fccIOProc = FOURCC_MEM;
            info.pchBuffer = data.data();
            info.cchBuffer = LONG(data.size());
            return mmioOpenA(nullptr, &info, MMIO_READWRITE);
        }
        std::string path = audio_test::MakeTempFolder() + "/file.riff";
        audio_test::WriteFile(path, data);
        return mmioOpenA(path.data(), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    }
    std::string data;
};

TEST_P(MmioSource, DescendFindsChunksAndAscendSkipsThePadByte)
{
    std::string body = "WAVE" + Chunk("junk", std::string(3, 'j')) + Chunk("fmt ", audio_test::FmtBody(1, 8000, 8))
        + Chunk("data", std::string(5, 'd'));
    HMMIO h = Open(Chunk("RIFF", body));
    ASSERT_TRUE(h);
    MMCKINFO riff = {};
    // With no parent and no search flag this takes the chunk at the current position. For a RIFF
    // chunk it stops after the form type, at offset 12, where the first subchunk begins.
    ASSERT_EQ(mmioDescend(h, &riff, nullptr, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(riff.ckid, FOURCC_RIFF);
    EXPECT_EQ(riff.fccType, mmioFOURCC('W', 'A', 'V', 'E'));
    EXPECT_EQ(riff.dwDataOffset, 8u);
    MMCKINFO fmt = {};
    fmt.ckid = mmioFOURCC('f', 'm', 't', ' ');
    ASSERT_EQ(mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR); // past the odd-sized "junk"
    EXPECT_EQ(fmt.cksize, 16u);
    // The RIFF header and form type take 12 bytes, "junk" takes 8 + 3 + 1 pad byte = 12, and the
    // "fmt " header takes 8, so the body starts at 32.
    EXPECT_EQ(fmt.dwDataOffset, 12u + 12u + 8u);
    ASSERT_EQ(mmioAscend(h, &fmt, 0), MMSYSERR_NOERROR);
    MMCKINFO chunk = {};
    chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ASSERT_EQ(mmioDescend(h, &chunk, &riff, MMIO_FINDCHUNK), MMSYSERR_NOERROR);
    char d[5];
    EXPECT_EQ(mmioRead(h, d, 5), 5);
    EXPECT_EQ(std::string(d, 5), "ddddd");
    // Nothing more inside the RIFF chunk.
    MMCKINFO missing = {};
    missing.ckid = mmioFOURCC('c', 'u', 'e', ' ');
    // A search runs forward from the current position, which is now inside "data". Going back to
    // offset 8 + 4 = 12 makes it pass every subchunk before it fails.
    EXPECT_EQ(mmioSeek(h, LONG(riff.dwDataOffset + 4), SEEK_SET), LONG(riff.dwDataOffset + 4));
    EXPECT_EQ(mmioDescend(h, &missing, &riff, MMIO_FINDCHUNK), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioClose(h, 0), MMSYSERR_NOERROR);
}

TEST_P(MmioSource, DirectBufferReadingThroughAdvance)
{
    // Larger than WinMM's default buffer of 8192 bytes, so the disk case has to refill on the way.
    std::string bytes(20000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    HMMIO h = Open(bytes);
    ASSERT_TRUE(h);
    MMIOINFO info;
    ASSERT_EQ(mmioGetInfo(h, &info, 0), MMSYSERR_NOERROR);
    std::string read;
    while (read.size() < bytes.size()) {
        if (info.pchNext == info.pchEndRead) {
            ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
            // A successful advance without new bytes would let the read below run past the end of
            // the buffer.
            ASSERT_NE(info.pchNext, info.pchEndRead);
        }
        read.push_back(*info.pchNext++);
    }
    EXPECT_EQ(read, bytes);
    // The loop moved pchNext only in the local copy. The handle learns of it here, and the seek
    // below can then report 20000.
    ASSERT_EQ(mmioSetInfo(h, &info, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_CUR), 20000);
    // At the end an advance has nothing more to show.
    ASSERT_EQ(mmioAdvance(h, &info, MMIO_READ), MMSYSERR_NOERROR);
    EXPECT_EQ(info.pchNext, info.pchEndRead);
    mmioClose(h, 0);
}

TEST_P(MmioSource, TruncatedHeadersAndSeeksOutsideTheFile)
{
    // Five bytes, while a chunk header needs eight.
    HMMIO h = Open("RIFF\x10");
    ASSERT_TRUE(h);
    MMCKINFO ck = {};
    EXPECT_EQ(mmioDescend(h, &ck, nullptr, 0), MMIOERR_CHUNKNOTFOUND);
    EXPECT_EQ(mmioSeek(h, 6, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek(h, -1, SEEK_SET), -1);
    EXPECT_EQ(mmioSeek(h, 0, SEEK_END), 5);
    char c;
    // Reading at the end gives a count of 0, not the error value -1.
    EXPECT_EQ(mmioRead(h, &c, 1), 0);
    mmioClose(h, 0);
}

INSTANTIATE_TEST_SUITE_P(DiskAndMemory, MmioSource, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Memory" : "Disk"; });

TEST(Mmio, OpenFailures)
{
    EXPECT_EQ(mmioOpenA(nullptr, nullptr, MMIO_READ), nullptr);
    std::string missing = audio_test::MakeTempFolder() + "/missing.wav";
    MMIOINFO info = {};
    EXPECT_EQ(mmioOpenA(missing.data(), &info, MMIO_ALLOCBUF | MMIO_READ), nullptr);
    // The null handle carries no reason, so the error comes back through the info structure.
    EXPECT_EQ(info.wErrorRet, UINT(MMIOERR_CANNOTOPEN));
    MMIOINFO memory = {};
    memory.fccIOProc = FOURCC_MEM;
    EXPECT_EQ(mmioOpenA(nullptr, &memory, MMIO_READWRITE), nullptr);
}

} // namespace
