// An OGG stream played through SDL's disk driver: the output file holds the
// decoded samples in order, without a gap where the ring wraps.
#include "SoundTestSupport.h"

#include <Engine/MusicStreams.h>

#include <cstring>

namespace {

using namespace std::chrono_literals;

TEST(OggStreamOnDisk, PlaysItsSamplesInOrderAcrossTheRingsWrap)
{
    std::string folder = audio_test::MakeTempFolder();
    std::string output = folder + "/output.raw";
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    ASSERT_EQ(InitDirectSound(nullptr), 0);
    // 3.5 s: longer than the three-second ring.
    std::string path = folder + "/music.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(path, audio_test::Noise(0.4, 3.5, 44100, 2, 21), 44100, 2));

    std::vector<int16_t> reference;
    {
        COggSoundRead reader;
        ASSERT_EQ(reader.Open(0, path.c_str()), 0);
        reference.resize(reader.GetSize() / 2);
        unsigned n = 0;
        ASSERT_EQ(reader.Read(reader.GetSize(), reinterpret_cast<BYTE*>(reference.data()), &n), 0);
        ASSERT_EQ(n, reader.GetSize());
    }

    {
        COggStream stream;
        ASSERT_TRUE(stream.Init());
        ASSERT_TRUE(stream.Open(0, path));
        ASSERT_TRUE(stream.Play(false));
        EXPECT_EQ(stream.GetState(), 2);
        bool drained = false;
        auto start = std::chrono::steady_clock::now();
        while (stream.IsPlaying() && std::chrono::steady_clock::now() - start < 10s) {
            drained = drained || stream.GetState() == 3;
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(drained);
        EXPECT_EQ(stream.GetState(), 1);
        EXPECT_FALSE(stream.IsPlaying());
    }
    ReleaseDirectSound();

    std::string bytes = audio_test::ReadFile(output);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    // Where the stream starts in the file: the first sound of each lined up.
    size_t firstOut = 0, firstRef = 0;
    while (firstOut < out.size() && out[firstOut] == 0)
        ++firstOut;
    while (firstRef < reference.size() && reference[firstRef] == 0)
        ++firstRef;
    ASSERT_GE(firstOut, firstRef);
    size_t first = firstOut - firstRef;
    ASSERT_EQ(first % 2, 0u);
    ASSERT_GE(out.size(), first + reference.size()) << "the file ends before the stream";
    size_t mismatches = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        // The mixer's float path may round by one step.
        if (std::abs(int(out[first + i]) - int(reference[i])) > 2)
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
