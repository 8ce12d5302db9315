// DirectShow's filter graph on FFmpeg: files made by the test with FFmpeg's
// encoders, decoded into the offline mixer.
#include "audio_files.h"
#include "dsound/mixer.h"

#include <dshow.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using platform::audio::Mixer;

namespace {

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

class Graph : public ::testing::Test {
protected:
    void SetUp() override
    {
        Mixer::Instance().SetOffline(true);
        folder = audio_test::MakeTempFolder();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                      reinterpret_cast<void**>(&builder)),
            S_OK);
        ASSERT_EQ(builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
        ASSERT_EQ(builder->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
        ASSERT_EQ(builder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
        ASSERT_EQ(builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio)), S_OK);
    }
    void TearDown() override
    {
        for (IUnknown* i : std::initializer_list<IUnknown*> { audio, position, events, control, builder })
            if (i)
                i->Release();
        Mixer::Instance().SetOffline(false);
    }
    HRESULT Render(const std::string& path)
    {
        std::wstring w = Wide(path);
        std::vector<WCHAR> wide(w.begin(), w.end());
        wide.push_back(0);
        return builder->RenderFile(wide.data(), nullptr);
    }
    // Pulls `frames` of the mix as they come, silent or not.
    static std::vector<float> Pull(int frames)
    {
        std::vector<float> out(2 * size_t(frames));
        Mixer::Instance().Render(out.data(), frames);
        return out;
    }
    // Pulls the mix until `frames` of the graph's sound are played. The
    // decoder thread fills the graph's queue; where it is behind (a loaded
    // machine), a pull ends in silence, which is left out: the test waits
    // for the samples instead of a time. An error after a generous deadline.
    static std::vector<float> PullPlayed(int frames)
    {
        std::vector<float> out;
        std::vector<float> piece(2 * 441);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (int(out.size() / 2) < frames) {
            const int wanted = std::min(441, frames - int(out.size() / 2));
            Mixer::Instance().Render(piece.data(), wanted);
            int played = wanted;
            while (played > 0 && piece[2 * size_t(played) - 2] == 0.0f && piece[2 * size_t(played) - 1] == 0.0f)
                --played;
            out.insert(out.end(), piece.begin(), piece.begin() + 2 * played);
            if (played < wanted) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "the graph played " << out.size() / 2 << " of " << frames << " frames";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return out;
    }
    // Pulls the mix until the graph reports its completion: the completion
    // comes with the mix that plays the last samples. False after a generous
    // deadline.
    static bool PullUntilComplete(IMediaEvent* events, long* code)
    {
        std::vector<float> piece(2 * 441);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (events->WaitForCompletion(0, code) != S_OK) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Mixer::Instance().Render(piece.data(), 441);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::string folder;
    IGraphBuilder* builder = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    IMediaPosition* position = nullptr;
    IBasicAudio* audio = nullptr;
};

class EncodedFile : public Graph, public ::testing::WithParamInterface<const char*> { };

TEST_P(EncodedFile, DecodesToneAtItsLevelAndCompletes)
{
    std::string path = folder + "/tone." + GetParam();
    ASSERT_TRUE(audio_test::WriteEncoded(path, GetParam(), audio_test::Tone(1000.0, 0.5, 1.0, 44100, 2), 44100, 2));
    ASSERT_EQ(Render(path), S_OK);
    REFTIME duration = 0.0;
    ASSERT_EQ(position->get_Duration(&duration), S_OK);
    EXPECT_NEAR(duration, 1.0, 0.08);
    ASSERT_EQ(control->Run(), S_OK);
    auto out = PullPlayed(22050);
    const double expected = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(audio_test::Rms(out, 0, 4410, 13230), expected, expected * 0.1);
    EXPECT_NEAR(audio_test::Rms(out, 1, 4410, 13230), expected, expected * 0.1);
    REFTIME now = 0.0;
    position->get_CurrentPosition(&now);
    EXPECT_NEAR(now, 22050.0 / 44100.0, 0.02);

    // The rest, then the completion event.
    long code = 0;
    EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
    EXPECT_TRUE(PullUntilComplete(events, &code));
    EXPECT_EQ(code, EC_COMPLETE);

    // Rewound, at -6 dB: half the level.
    ASSERT_EQ(position->put_CurrentPosition(0.0), S_OK);
    ASSERT_EQ(audio->put_Volume(-600), S_OK);
    out = PullPlayed(8820);
    EXPECT_NEAR(audio_test::Rms(out, 0, 4410, 4410), expected * 0.501, expected * 0.06);
    EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
}

INSTANTIATE_TEST_SUITE_P(Formats, EncodedFile, ::testing::Values("mp3", "flac", "wav"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(Graph, FilesThatDoNotRender)
{
    EXPECT_TRUE(FAILED(Render(folder + "/missing.mp3")));
    std::string junk = folder + "/junk.mp3";
    audio_test::WriteFile(junk, std::string(5000, '\x5A'));
    EXPECT_TRUE(FAILED(Render(junk)));
    std::string empty = folder + "/empty.flac";
    audio_test::WriteFile(empty, "");
    EXPECT_TRUE(FAILED(Render(empty)));
    // A graph that rendered nothing does not run.
    EXPECT_EQ(control->Run(), VFW_E_WRONG_STATE);
}

// A refusal names its cause: a missing file, a folder, a file that is there
// but holds no media.
TEST_F(Graph, RefusalsNameTheCause)
{
    audio_test::WriteFile(folder + "/text.mp3", "This is a text file, not a sound.\n");
    audio_test::WriteFile(folder + "/zeros.wav", std::string(3000, '\0'));
    struct Case {
        const char* what;
        std::string path;
        HRESULT expected;
    } cases[] = {
        { "missing", folder + "/missing.mp3", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) },
        { "missing folder", folder + "/none/missing.mp3", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) },
        { "text", folder + "/text.mp3", VFW_E_UNKNOWN_FILE_TYPE },
        { "zeros", folder + "/zeros.wav", VFW_E_UNKNOWN_FILE_TYPE },
    };
    for (const Case& c : cases) {
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                      reinterpret_cast<void**>(&graph)),
            S_OK);
        std::wstring w = Wide(c.path);
        EXPECT_EQ(graph->RenderFile(w.c_str(), nullptr), c.expected) << c.what;
        graph->Release();
    }
}

// Very short and empty WAVE files play what they hold and complete.
TEST_F(Graph, ShortAndEmptyWaveFilesPlayAndComplete)
{
    struct Case {
        const char* what;
        double seconds;
    } cases[] = { { "empty", 0.0 }, { "one sample", 1.0 / 44100 }, { "3 ms", 0.003 }, { "8 ms", 0.008 } };
    for (const Case& c : cases) {
        std::string path = folder + "/short.wav";
        auto samples = audio_test::Tone(1000.0, 0.5, c.seconds, 44100, 2);
        audio_test::WriteFile(path, audio_test::WaveFile(samples, 44100, 2));
        IGraphBuilder* graph = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                      reinterpret_cast<void**>(&graph)),
            S_OK);
        std::wstring w = Wide(path);
        EXPECT_EQ(graph->RenderFile(w.c_str(), nullptr), S_OK) << c.what;
        IMediaControl* run = nullptr;
        IMediaEvent* done = nullptr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&done));
        EXPECT_EQ(run->Run(), S_OK) << c.what;
        long code = 0;
        EXPECT_TRUE(PullUntilComplete(done, &code)) << c.what;
        EXPECT_EQ(code, EC_COMPLETE) << c.what;
        run->Stop();
        done->Release();
        run->Release();
        graph->Release();
    }
}

TEST_F(Graph, StoppedGraphIsSilentAndPausedKeepsItsPlace)
{
    std::string path = folder + "/tone.flac";
    ASSERT_TRUE(audio_test::WriteEncoded(path, "flac", audio_test::Tone(1000.0, 0.5, 1.0, 44100, 1), 44100, 1));
    ASSERT_EQ(Render(path), S_OK);
    auto out = Pull(4410);
    EXPECT_EQ(audio_test::Rms(out, 0, 0, 4410), 0.0);
    control->Run();
    PullPlayed(4410);
    control->Pause();
    REFTIME before = 0.0, after = 0.0;
    position->get_CurrentPosition(&before);
    Pull(4410);
    position->get_CurrentPosition(&after);
    EXPECT_EQ(before, after);
    EXPECT_NEAR(before, 0.1, 0.011);
}

} // namespace
