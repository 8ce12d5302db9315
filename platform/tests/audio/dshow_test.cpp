// DirectShow's filter graph on FFmpeg: files made by the test with FFmpeg's
// encoders, decoded into the offline mixer.
#include "audio_files.h"
#include "dshow/filter_graph.h"
#include "dsound/mixer.h"
#include "thread_refusal.h"

#include <dshow.h>
#include <ogg/ogg.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

using platform::audio::Mixer;

namespace {

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

using audio_test::CountProcEntries;
using audio_test::CountProcEntriesOnceAt;

IGraphBuilder* NewGraph()
{
    IGraphBuilder* graph = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                  reinterpret_cast<void**>(&graph)),
        S_OK);
    return graph;
}

// A graph of its own with its control, events and position, released with
// it.
struct PlayingGraph {
    PlayingGraph()
    {
        if (!graph)
            return;
        EXPECT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run)), S_OK);
        EXPECT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&ends)), S_OK);
        EXPECT_EQ(graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&at)), S_OK);
    }
    ~PlayingGraph()
    {
        for (IUnknown* i : std::initializer_list<IUnknown*> { at, ends, run, graph })
            if (i)
                i->Release();
    }
    PlayingGraph(const PlayingGraph&) = delete;
    PlayingGraph& operator=(const PlayingGraph&) = delete;
    IGraphBuilder* graph = NewGraph();
    IMediaControl* run = nullptr;
    IMediaEvent* ends = nullptr;
    IMediaPosition* at = nullptr;
};

HRESULT RenderInto(IGraphBuilder* graph, const std::string& path)
{
    std::wstring w = Wide(path);
    return graph->RenderFile(w.c_str(), nullptr);
}

// The processor time this thread has used, in seconds.
double ThreadSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's peak resident memory so far, in megabytes.
long PeakMegabytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

class Graph : public ::testing::Test {
protected:
    void SetUp() override
    {
        Mixer::Instance().SetOffline(true);
        platform::dshow::ResetFileLinesForTesting();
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
    // Renders `path` into a graph of its own, expecting `rendered`, and plays
    // it to its end when it renders; the resident peak meanwhile grows by
    // less than 48 MB. What rendering and playing wrote to stderr goes to
    // `said` where asked for.
    static void RenderAndPlayAlone(const std::string& path, HRESULT rendered, std::string* said = nullptr)
    {
        const long before = audio_test::ResidentMegabytes();
        audio_test::PeakMegabytesSinceLastCall();
        IGraphBuilder* graph = NewGraph();
        IMediaControl* run = nullptr;
        IMediaEvent* ends = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run)), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&ends)), S_OK);
        if (said)
            testing::internal::CaptureStderr();
        EXPECT_EQ(RenderInto(graph, path), rendered);
        if (rendered == S_OK) {
            EXPECT_EQ(run->Run(), S_OK);
            long code = 0;
            EXPECT_TRUE(PullUntilComplete(ends, &code));
            run->Stop();
        }
        if (said)
            *said = testing::internal::GetCapturedStderr();
        ends->Release();
        run->Release();
        graph->Release();
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer's heap keeps freed blocks, up to 256 MB: a
        // file played for seconds frees a packet a few milliseconds.
        EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, 48 + 256);
#else
        EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, 48);
#endif
    }

    // Writes `bytes` as `name` in this test's folder, renders and plays it
    // alone (RenderAndPlayAlone) and expects what that said to hold the line
    // `before` + its path + `after` exactly when `said`.
    void PlayAloneSaying(const std::string& name, const std::string& bytes, HRESULT rendered,
        const std::string& before, const std::string& after, bool said)
    {
        const std::string path = folder + "/" + name;
        audio_test::WriteFile(path, bytes);
        std::string out;
        ASSERT_NO_FATAL_FAILURE(RenderAndPlayAlone(path, rendered, &out));
        EXPECT_EQ(out.find(before + path + after) != std::string::npos, said) << out.substr(0, 2000);
    }

    // Half a second of a stereo tone written in `format` as `name` in this
    // test's folder, and its bytes; empty when it could not be written.
    std::string EncodedTone(const std::string& name, const char* format)
    {
        const std::string path = folder + "/" + name;
        if (!audio_test::WriteEncoded(path, format, audio_test::Tone(1000.0, 0.5, 0.5, 44100, 2), 44100, 2))
            return {};
        return audio_test::ReadFile(path);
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

// `value` in `bytes` bytes, the highest first.
std::string BigEndian(uint64_t value, int bytes)
{
    std::string out;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
    return out;
}

// `value` in `bytes` bytes, the lowest first.
std::string LittleEndian(uint64_t value, int bytes)
{
    std::string out;
    for (int shift = 0; shift < 8 * bytes; shift += 8)
        out.push_back(char((value >> shift) & 0xFF));
    return out;
}

// A CAF file of variable packets whose packet table lists more packets than
// it holds: its reader refuses the file without a word of the graph's.
std::string CafWithShortPacketTable()
{
    const auto chunk = [](const char* tag, const std::string& body) {
        return std::string(tag, 4) + BigEndian(body.size(), 8) + body;
    };
    std::string desc;
    const double rate = 44100.0;
    uint64_t rateBits = 0;
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    desc = BigEndian(rateBits, 8) + "lpcm" + BigEndian(2, 4) + BigEndian(0, 4) + BigEndian(0, 4) + BigEndian(2, 4)
        + BigEndian(16, 4);
    std::string table = BigEndian(1000, 8) + BigEndian(1000, 8) + BigEndian(0, 4) + BigEndian(0, 4);
    for (int i = 0; i < 500; ++i)
        table += "\x04\x01";
    return std::string("caff") + BigEndian(1, 2) + BigEndian(0, 2) + chunk("desc", desc) + chunk("pakt", table)
        + chunk("data", std::string(4 + 4000, '\0'));
}

// A refusal names its cause in its result, and says so once on the standard
// error, naming the file: a missing file, a folder, a file that is there but
// holds no media, one its reader refuses, one whose sound does not decode,
// and one a check of the graph's own refuses (said by that check alone): a
// text of subtitles, no music format.
TEST_F(Graph, RefusalsNameTheCause)
{
    audio_test::WriteFile(folder + "/text.mp3", "This is a text file, not a sound.\n");
    audio_test::WriteFile(folder + "/zeros.wav", std::string(3000, '\0'));
    audio_test::WriteFile(folder + "/table.caf", CafWithShortPacketTable());
    ASSERT_EQ(mkdir((folder + "/folder.mp3").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo.mp3").c_str(), 0600), 0);
    // A WAVE of a format tag no decoder knows.
    std::string wave = audio_test::WaveFile(audio_test::Tone(440.0, 0.5, 0.1, 44100, 2), 44100, 2);
    wave[20] = '\x34';
    wave[21] = '\x12';
    audio_test::WriteFile(folder + "/unknown.wav", wave);
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "{0}{1}a\n";
    audio_test::WriteFile(folder + "/lines.sub", lines);
    struct Case {
        const char* what;
        std::string path;
        HRESULT expected;
        const char* said;
    } cases[] = {
        { "missing", folder + "/missing.mp3", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), " is not found" },
        { "missing folder", folder + "/none/missing.mp3", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), " is not found" },
        { "folder", folder + "/folder.mp3", E_ACCESSDENIED, " cannot be read" },
        { "FIFO", folder + "/fifo.mp3", VFW_E_UNKNOWN_FILE_TYPE, " is not a regular file" },
        { "text", folder + "/text.mp3", VFW_E_UNKNOWN_FILE_TYPE, " is not a sound file that opens" },
        { "zeros", folder + "/zeros.wav", VFW_E_UNKNOWN_FILE_TYPE, " is not a sound file that opens" },
        { "short packet table", folder + "/table.caf", VFW_E_UNKNOWN_FILE_TYPE, " is not a sound file that opens" },
        { "unknown codec", folder + "/unknown.wav", VFW_E_UNSUPPORTED_STREAM, " has no sound that decodes" },
        { "subtitles", folder + "/lines.sub", VFW_E_UNKNOWN_FILE_TYPE, " is no music file this program plays" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IGraphBuilder* graph = NewGraph();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RenderInto(graph, c.path), c.expected);
        const std::string said = testing::internal::GetCapturedStderr();
        graph->Release();
        size_t graphLines = 0;
        for (size_t at = said.find("DirectShow: "); at != std::string::npos; at = said.find("DirectShow: ", at + 1))
            ++graphLines;
        EXPECT_EQ(graphLines, 1u) << said;
        EXPECT_NE(said.find("DirectShow: " + c.path + c.said), std::string::npos) << said;
    }
}

// The graph's lines about files are bounded for the process: a show whose
// tracks all fail renders them again and again all night. Each refusal is
// still named in its result; past the first hundred lines, one more says
// the rest are left out, and nothing more is written.
TEST_F(Graph, LinesAboutFilesAreBoundedAProcess)
{
    const std::string name = folder + "/" + std::string(200, 't');
    testing::internal::CaptureStderr();
    for (int i = 0; i < 400; ++i) {
        IGraphBuilder* graph = NewGraph();
        EXPECT_EQ(RenderInto(graph, name + std::to_string(i) + ".mp3"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
        graph->Release();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 101);
    EXPECT_NE(said.find("DirectShow: " + name + "99.mp3 is not found"), std::string::npos);
    EXPECT_EQ(said.find("DirectShow: " + name + "100.mp3"), std::string::npos);
    const std::string last = "DirectShow: further lines about files are left out\n";
    EXPECT_EQ(said.size() >= last.size() ? said.substr(said.size() - last.size()) : said, last);
    EXPECT_LT(said.size(), 101 * (name.size() + 80));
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

// A rendered graph holds neither its file nor a thread until it runs, and a
// stopped one gives both back: a play list of thousands of tracks costs no
// more than their names.
TEST_F(Graph, OnlyARunningGraphHoldsItsFileAndAThread)
{
    std::string path = folder + "/tone.wav";
    audio_test::WriteFile(path, audio_test::WaveFile(audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2));
    const int threads = CountProcEntries("/proc/self/task");
    const int files = CountProcEntries("/proc/self/fd");
    std::vector<IGraphBuilder*> graphs;
    for (int i = 0; i < 50; ++i) {
        graphs.push_back(NewGraph());
        ASSERT_EQ(RenderInto(graphs.back(), path), S_OK);
    }
    EXPECT_EQ(CountProcEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountProcEntries("/proc/self/fd"), files);

    IMediaControl* run = nullptr;
    IMediaPosition* where = nullptr;
    ASSERT_EQ(graphs[0]->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run)), S_OK);
    ASSERT_EQ(graphs[0]->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&where)), S_OK);
    REFTIME duration = 0.0;
    EXPECT_EQ(where->get_Duration(&duration), S_OK);
    EXPECT_NEAR(duration, 0.5, 0.01);
    ASSERT_EQ(run->Run(), S_OK);
    EXPECT_EQ(CountProcEntries("/proc/self/task"), threads + 1);
    EXPECT_EQ(CountProcEntries("/proc/self/fd"), files + 1);
    auto out = PullPlayed(4410);
    EXPECT_NEAR(audio_test::Rms(out, 0, 0, 4410), 0.5 / std::sqrt(2.0), 0.05);
    // Stopped, it keeps its place and plays on from there when it runs again.
    ASSERT_EQ(run->Stop(), S_OK);
    // The worker was joined; it leaves the list once reaped.
    EXPECT_EQ(CountProcEntriesOnceAt("/proc/self/task", threads), threads);
    EXPECT_EQ(CountProcEntries("/proc/self/fd"), files);
    REFTIME at = 0.0;
    where->get_CurrentPosition(&at);
    EXPECT_NEAR(at, 0.1, 0.001);
    ASSERT_EQ(run->Run(), S_OK);
    PullPlayed(4410);
    where->get_CurrentPosition(&at);
    EXPECT_NEAR(at, 0.2, 0.001);
    where->Release();
    run->Release();
    for (IGraphBuilder* g : graphs)
        g->Release();
    EXPECT_EQ(CountProcEntriesOnceAt("/proc/self/task", threads), threads);
}

// A file that was there when it was rendered and is gone when it is to play
// fails to run; the graph stays stopped.
TEST_F(Graph, FileGoneSinceItWasRenderedDoesNotRun)
{
    std::string path = folder + "/tone.wav";
    audio_test::WriteFile(path, audio_test::WaveFile(audio_test::Tone(440.0, 0.5, 0.2, 44100, 2), 44100, 2));
    ASSERT_EQ(Render(path), S_OK);
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(control->Run(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    OAFilterState state = 2; // running
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, 0); // stopped
}

// Without a thread to decode on, a graph does not run: Run says so and the
// program goes on; once threads can be had again it runs.
TEST_F(Graph, RunWithoutAThreadFailsAndTheGraphStaysStopped)
{
    std::string path = folder + "/tone.wav";
    audio_test::WriteFile(path, audio_test::WaveFile(audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2));
    {
        audio_test::RefuseThreads refuse;
        // Rendering needs no thread.
        ASSERT_EQ(Render(path), S_OK);
        EXPECT_EQ(control->Run(), E_OUTOFMEMORY);
        EXPECT_GT(refuse.Refused(), 0);
    }
    OAFilterState state = 2; // running
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, 0); // stopped
    ASSERT_EQ(control->Run(), S_OK);
    auto out = PullPlayed(4410);
    EXPECT_NEAR(audio_test::Rms(out, 0, 0, 4410), 0.5 / std::sqrt(2.0), 0.05);
}

// Only regular files are media: a FIFO or a device named like a song is
// refused at once (a FIFO would block the opening for good, /dev/zero be
// read for ever), as is a folder; a link to a song plays.
TEST_F(Graph, OnlyRegularFilesRender)
{
    const std::string song = folder + "/song.wav";
    audio_test::WriteFile(song, audio_test::WaveFile(audio_test::Tone(440.0, 0.5, 0.1, 44100, 2), 44100, 2));
    ASSERT_EQ(mkfifo((folder + "/fifo.mp3").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "/zero.mp3").c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/folder.mp3").c_str(), 0700), 0);
    ASSERT_EQ(symlink(song.c_str(), (folder + "/link.wav").c_str()), 0);
    ASSERT_EQ(symlink((folder + "/gone.wav").c_str(), (folder + "/dangling.wav").c_str()), 0);
    struct Case {
        const char* name;
        HRESULT expected;
    } cases[] = {
        { "fifo.mp3", VFW_E_UNKNOWN_FILE_TYPE },
        { "zero.mp3", VFW_E_UNKNOWN_FILE_TYPE },
        { "folder.mp3", E_ACCESSDENIED },
        { "link.wav", S_OK },
        { "dangling.wav", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) },
    };
    for (const Case& c : cases) {
        IGraphBuilder* graph = NewGraph();
        const std::string path = folder + "/" + c.name;
        auto rendered = std::async(std::launch::async, [&] { return RenderInto(graph, path); });
        if (rendered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << " holds the rendering";
            // A writer that comes and goes lets a blocked FIFO reader go.
            close(open((folder + "/fifo.mp3").c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(rendered.get(), c.expected) << c.name;
        graph->Release();
    }
}

// What one file can make the decoder do is bounded: a sparse file of zeros
// named like an MP3 (its parser would buffer all of it looking for a frame)
// is cut off after a bounded read; a WAVE at an absurd rate, whose
// resampler would take gigabytes, is refused; one at a very low rate plays
// in pieces instead of coming out as gigabytes at once.
TEST_F(Graph, DecodingOneFileIsBounded)
{
    const std::string sparse = folder + "/sparse.mp3";
    {
        int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(256) << 20), 0);
        close(fd);
    }
    // 8000 constant samples, one a second: two hours and more.
    std::vector<int16_t> level(8000, 16000);
    audio_test::WriteFile(folder + "/slow.wav", audio_test::WaveFile(level, 1, 1));
    audio_test::WriteFile(folder + "/fast.wav", audio_test::WaveFile(level, 600000000, 1));
    const long peak = PeakMegabytes();
    // The sparse file is cut by whichever bound it reaches first: its bytes,
    // or on a slow build or a busy machine the step's time.
    struct Case {
        const char* name;
        HRESULT expected;
        HRESULT alsoCut;
    } cases[] = {
        { "sparse.mp3", HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), VFW_E_TIMEOUT },
        { "fast.wav", VFW_E_UNSUPPORTED_STREAM, VFW_E_UNSUPPORTED_STREAM },
        { "slow.wav", S_OK, S_OK },
    };
    for (const Case& c : cases) {
        IGraphBuilder* graph = NewGraph();
        const HRESULT hr = RenderInto(graph, folder + "/" + c.name);
        EXPECT_TRUE(hr == c.expected || hr == c.alsoCut) << c.name << ": " << std::hex << hr;
        graph->Release();
    }
    ASSERT_EQ(Render(folder + "/slow.wav"), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    auto out = PullPlayed(44100);
    // Mono comes out on both sides at -3 dB.
    EXPECT_NEAR(audio_test::Rms(out, 0, 22050, 22050), 16000.0 / 32768.0 / std::sqrt(2.0), 0.02);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's heap keeps freed blocks and adds red zones.
    EXPECT_LT(PeakMegabytes() - peak, 600);
#else
    EXPECT_LT(PeakMegabytes() - peak, 200);
#endif
}

// A decoder sizes its frames from what the file's header claims: an Apple
// Lossless cookie allows frames of 16M samples a channel, so a file of a few
// hundred kilobytes whose frames carry no length of their own decoded 64 MB
// a channel per frame, both while its streams were looked at and while it
// played (and took seconds in the rendering call). Frames beyond any music
// codec's are decoding errors, skipped as damaged packets are: a file whose
// cookie allows 4M samples a channel plays its one frame that gives its own
// length. One claiming 16M, whose decoder would take blocks beyond what one
// block may take, is refused.
// A tracker module of `patterns` empty patterns of `rows` rows in `channels`
// channels, played in that order: 9 bytes a pattern.
std::string TrackerModule(int patterns, int rows, int channels)
{
    std::string out = "Extended Module: " + std::string(20, 'x') + "\x1a" + std::string(20, 't');
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((value >> (8 * i)) & 0xFF));
    };
    put(0x104, 2);
    put(276, 4);
    for (const int field : { 256, 0, channels, patterns, 0, 1, 6, 125 })
        put(uint32_t(field), 2);
    for (int order = 0; order < 256; ++order)
        put(uint32_t(order % patterns), 1);
    for (int pattern = 0; pattern < patterns; ++pattern) {
        put(9, 4);
        put(0, 1);
        put(uint32_t(rows), 2);
        put(0, 2);
    }
    return out;
}

// One block of the fixed codes inflating to `bytes` bytes (at least
// `pattern`'s) that repeat `pattern` (of 1 to 8 bytes): the pattern's
// literals, then copies of 258 bytes from a pattern back (13 or 14 bits a
// copy: 64 MiB in 423 KB).
std::string DeflatedRepeats(const std::string& pattern, uint32_t bytes)
{
    std::string out;
    uint64_t bits = 0;
    int count = 0;
    const auto put = [&](uint32_t value, int n) {
        bits |= uint64_t(value) << count;
        for (count += n; count >= 8; count -= 8, bits >>= 8)
            out.push_back(char(bits & 0xFF));
    };
    // Codes go most significant bit first.
    const auto code = [&](uint32_t value, int n) {
        uint32_t reversed = 0;
        for (int i = 0; i < n; ++i)
            reversed |= ((value >> i) & 1) << (n - 1 - i);
        put(reversed, n);
    };
    const auto literal = [&](uint8_t byte) {
        if (byte < 144)
            code(0x30 + byte, 8);
        else
            code(0x190 + byte - 144, 9);
    };
    put(1, 1); // the last block
    put(1, 2); // of the fixed codes
    const uint32_t back = uint32_t(pattern.size());
    for (const char c : pattern)
        literal(uint8_t(c));
    uint32_t left = bytes - back;
    for (; left >= 258; left -= 258) {
        code(0xC5, 8); // length 258
        // The distance's code and its extra bits, from 1 to 8 back.
        const uint32_t distance = back - 1;
        const uint32_t extra = distance < 4 ? 0 : 1;
        code(distance < 4 ? distance : 4 + ((distance - 4) >> 1), 5);
        if (extra > 0)
            put(distance & 1, 1);
    }
    for (uint32_t at = bytes - left; at < bytes; ++at)
        literal(uint8_t(pattern[at % back]));
    code(0, 7); // the block's end
    if (count > 0)
        put(0, 8 - count);
    return out;
}

// A gzip stream of `bytes` zero bytes (at least one).
std::string GzipOfZeros(uint32_t bytes)
{
    std::string out = std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10) + DeflatedRepeats(std::string(1, '\0'), bytes);
    // The check (CRC-32) of the inflated bytes, all zero.
    uint32_t zero[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? (c >> 1) ^ 0xEDB88320 : c >> 1;
        zero[i] = c;
    }
    uint32_t crc = 0xFFFFFFFF;
    for (uint32_t i = 0; i < bytes; ++i)
        crc = zero[crc & 0xFF] ^ (crc >> 8);
    for (const uint32_t value : { ~crc, bytes })
        for (int i = 0; i < 4; ++i)
            out.push_back(char((value >> (8 * i)) & 0xFF));
    return out;
}

// A VGM file of `waits` waits of 65,535 samples for a PSG and an FM chip.
std::string GameMusic(int waits)
{
    std::string header(0x40, '\0');
    const auto put = [&header](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            header[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
    };
    std::string data;
    for (int i = 0; i < waits; ++i)
        data += "\x61\xff\xff";
    data += "\x66";
    header.replace(0, 4, "Vgm ");
    put(0x04, uint32_t(header.size() + data.size() - 4));
    put(0x08, 0x150);
    put(0x0C, 3579545);
    put(0x18, uint32_t(waits) * 65535);
    put(0x2C, 7670453);
    put(0x34, 0x40 - 0x34);
    return header + data;
}

TEST_F(Graph, FramesLargerThanMusicUsesAreSkipped)
{
    for (int channels : { 2, 6 }) {
        SCOPED_TRACE(channels);
        const std::string honest = folder + "/honest" + std::to_string(channels) + ".m4a";
        ASSERT_TRUE(audio_test::WriteEncoded(
            honest, "ipod", audio_test::Tone(440.0, 0.5, 1.0, 44100, channels), 44100, channels, "alac"));
        // The cookie (an atom "alac" inside the sample entry "alac"): its
        // version, then the frame length, 4096.
        std::string bytes = audio_test::ReadFile(honest);
        const size_t entry = bytes.find("alac");
        const size_t cookie = entry == std::string::npos ? entry : bytes.find("alac", entry + 4);
        ASSERT_NE(cookie, std::string::npos);
        ASSERT_EQ(bytes.substr(cookie + 8, 4), std::string("\0\0\x10\0", 4));
        const std::string claiming = folder + "/claiming" + std::to_string(channels) + ".m4a";
        bytes.replace(cookie + 8, 4, std::string("\0\x40\0\0", 4));
        audio_test::WriteFile(claiming, bytes);
        const std::string absurd = folder + "/absurd" + std::to_string(channels) + ".m4a";
        bytes.replace(cookie + 8, 4, std::string("\x01\0\0\0", 4));
        audio_test::WriteFile(absurd, bytes);

        for (const std::string& path : { absurd, claiming, honest }) {
            SCOPED_TRACE(path);
            ASSERT_NO_FATAL_FAILURE(RenderAndPlayAlone(path, path == absurd ? VFW_E_UNSUPPORTED_STREAM : S_OK));
        }
    }
}

// An OGG stream of the packets given, each header packet on a page of its own.
std::string OggOf(std::vector<std::string> packets)
{
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    std::string out;
    ogg_page page;
    int64_t granule = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op {};
        op.packet = reinterpret_cast<unsigned char*>(packets[i].data());
        op.bytes = long(packets[i].size());
        op.b_o_s = i == 0;
        op.e_o_s = i + 1 == packets.size();
        op.packetno = int64_t(i);
        granule += i < 3 ? 0 : 1024;
        op.granulepos = granule;
        ogg_stream_packetin(&os, &op);
        while ((i < 3 ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) != 0) {
            out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
        }
    }
    while (ogg_stream_flush(&os, &page) != 0) {
        out.append(reinterpret_cast<const char*>(page.header), size_t(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), size_t(page.body_len));
    }
    ogg_stream_clear(&os);
    return out;
}

// A Vorbis setup packet with `books` more codebooks ahead of its own, each
// of `entries` entries of one length (a whole tree) in 16 dimensions, kept
// as vectors: about 20 bytes a book. `misleading` puts two small books
// first: one of 33 lengths from 32 down to 1, one ordered by length from 32
// that gives a single entry and leaves the decoder the rest of the first
// book's lengths (which it takes) with no room for another length to read.
std::string SetupWithBooksAhead(const std::string& setup, int books, long entries, bool misleading = false)
{
    oggpack_buffer in, out;
    oggpack_readinit(&in, reinterpret_cast<unsigned char*>(const_cast<char*>(setup.data())), int(setup.size()));
    oggpack_writeinit(&out);
    for (int i = 0; i < 7; ++i)
        oggpack_write(&out, unsigned(oggpack_read(&in, 8)), 8);
    const long own = oggpack_read(&in, 8) + 1;
    oggpack_write(&out, unsigned(own + books + (misleading ? 2 : 0) - 1), 8);
    if (misleading) {
        oggpack_write(&out, 0x564342, 24);
        oggpack_write(&out, 1, 16);
        oggpack_write(&out, 33, 24);
        oggpack_write(&out, 0, 1); // not ordered
        oggpack_write(&out, 0, 1); // not sparse
        oggpack_write(&out, 31, 5); // 32, 32, 31, ..., 1: a whole tree
        for (unsigned length = 32; length >= 1; --length)
            oggpack_write(&out, length - 1, 5);
        oggpack_write(&out, 0, 4);
        oggpack_write(&out, 0x564342, 24);
        oggpack_write(&out, 1, 16);
        oggpack_write(&out, 33, 24);
        oggpack_write(&out, 1, 1); // ordered by length
        oggpack_write(&out, 31, 5); // from 32
        oggpack_write(&out, 1, 6); // one entry of it
        oggpack_write(&out, 0, 4);
    }
    int length = 0;
    while ((1L << length) < entries)
        ++length;
    int runBits = 0;
    while ((entries >> runBits) != 0)
        ++runBits;
    for (int k = 0; k < books; ++k) {
        oggpack_write(&out, 0x564342, 24);
        oggpack_write(&out, 16, 16); // dimensions
        oggpack_write(&out, unsigned(entries), 24);
        oggpack_write(&out, 1, 1); // ordered by length
        oggpack_write(&out, unsigned(length - 1), 5);
        oggpack_write(&out, unsigned(entries), runBits); // all of that length
        oggpack_write(&out, 1, 4); // a lattice of vectors
        oggpack_write(&out, 0, 32);
        oggpack_write(&out, 0, 32);
        oggpack_write(&out, 0, 4); // values of one bit
        oggpack_write(&out, 0, 1);
        long values = 1; // the largest whose 16th power stays within the entries
        for (;; ++values) {
            long power = 1;
            for (int d = 0; d < 16 && power <= entries; ++d)
                power *= values + 1;
            if (power > entries)
                break;
        }
        for (long v = 0; v < values; ++v)
            oggpack_write(&out, 0, 1);
    }
    for (long bit = 64; bit < long(setup.size()) * 8; ++bit)
        oggpack_write(&out, unsigned(oggpack_read1(&in)), 1);
    std::string packet(reinterpret_cast<const char*>(oggpack_get_buffer(&out)), size_t(oggpack_bytes(&out)));
    oggpack_writeclear(&out);
    return packet;
}

// The decoder turns every codebook entry into a vector of its dimensions as
// a stream opens, and holds them while it plays: an 8.8 KB OGG whose setup
// header held 214 books of 16,384 entries in 16 dimensions took 268 MB and
// 0.76 s to open. Such a stream is refused before the decoder sees it; the
// encoder's own books open and play.
TEST_F(Graph, VorbisBooksPastWhatMusicHoldsAreRefused)
{
    const std::string plain = folder + "/plain.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(plain, audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2));
    std::vector<std::string> packets = audio_test::OggPackets(audio_test::ReadFile(plain));
    ASSERT_GE(packets.size(), 4u);
    const std::string setup = packets[2];
    const struct {
        const char* name;
        int books;
        long entries;
        bool chained;
        HRESULT rendered;
        bool misleading = false;
    } cases[] = {
        { "encoders.ogg", 0, 0, false, S_OK },
        { "many.ogg", 200, 16384, false, VFW_E_UNSUPPORTED_STREAM },
        { "few-large.mp3", 4, 16384, false, VFW_E_UNSUPPORTED_STREAM },
        { "chained.ogg", 200, 16384, true, S_OK },
        { "misled.ogg", 200, 16384, false, VFW_E_UNSUPPORTED_STREAM, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        packets[2] = SetupWithBooksAhead(setup, c.books, c.entries, c.misleading);
        std::string bytes = OggOf(packets);
        if (c.chained) // after the encoder's stream, which plays
            bytes = audio_test::ReadFile(plain) + bytes;
        EXPECT_LT(bytes.size(), 16000u);
        audio_test::WriteFile(path, bytes);
        std::string said;
        ASSERT_NO_FATAL_FAILURE(RenderAndPlayAlone(path, c.rendered, &said));
        EXPECT_EQ(said.find(path + " claim more") != std::string::npos, c.books > 0) << said;
    }
}

// An MP4 of `count` copies of the one stream of `from`.
bool WriteCopiesOfTheStream(const std::string& from, const std::string& to, int count)
{
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0)
        return false;
    AVFormatContext* out = nullptr;
    AVPacket* packet = av_packet_alloc();
    bool ok = avformat_find_stream_info(in, nullptr) >= 0 && in->nb_streams == 1 && packet
        && avformat_alloc_output_context2(&out, nullptr, "ipod", to.c_str()) >= 0;
    for (int i = 0; ok && i < count; ++i) {
        AVStream* copy = avformat_new_stream(out, nullptr);
        ok = copy && avcodec_parameters_copy(copy->codecpar, in->streams[0]->codecpar) >= 0;
        if (ok)
            copy->time_base = in->streams[0]->time_base;
    }
    ok = ok && avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    while (ok && av_read_frame(in, packet) >= 0) {
        for (int i = 0; ok && i < count; ++i) {
            AVPacket* copy = av_packet_clone(packet);
            copy->stream_index = i;
            av_packet_rescale_ts(copy, in->streams[0]->time_base, out->streams[i]->time_base);
            ok = av_interleaved_write_frame(out, copy) >= 0;
            av_packet_free(&copy);
        }
        av_packet_unref(packet);
    }
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    if (out && out->pb)
        avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok;
}

// Finding a file's stream parameters decoded a frame of every stream, with a
// decoder each: 64 copies of an Apple Lossless stream whose frames are 1M
// samples a channel (within the frame bound) took 516 MB and 3 s in a 3.7 MB
// file (16 copies, as many as a file may hold, 129 MB). Only the audio
// stream that plays is looked at, and it plays.
// A Vorbis comment list of `count` comments NAME=value, each name `prefix`
// and its number.
std::string CommentList(int count, const std::string& prefix)
{
    const auto le32 = [](uint32_t value) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[size_t(i)] = char((value >> (8 * i)) & 0xFF);
        return out;
    };
    std::string comments = le32(4) + "test" + le32(uint32_t(count));
    for (int i = 0; i < count; ++i) {
        const std::string entry = prefix + std::to_string(i) + "=v";
        comments += le32(uint32_t(entry.size())) + entry;
    }
    return comments;
}

// `flac` (a native FLAC file as FFmpeg writes it) with a comment block of
// `comments` after its stream information, behind an ID3v2 tag when
// `behindTag`.
std::string FlacWithComments(const std::string& flac, const std::string& comments, bool behindTag)
{
    const size_t size = comments.size();
    std::string block { char(4), char((size >> 16) & 0xFF), char((size >> 8) & 0xFF), char(size & 0xFF) };
    // "fLaC", then the stream information's block of 4 + 34 bytes.
    std::string out = flac.substr(0, 42);
    out[4] = char(out[4] & 0x7F); // no longer the last block
    out += block + comments + flac.substr(42);
    if (behindTag)
        out = std::string("ID3\x04\0\0\0\0\0\x0a", 10) + std::string(10, '\0') + out;
    return out;
}

// An ID3v2.3 tag of `count` described text frames "K<n>" and a picture
// frame of `pictureBytes`.
std::string Id3Tag(int count, size_t pictureBytes)
{
    const auto be32 = [](size_t value, int bits) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[size_t(i)] = char((value >> (bits * (3 - i))) & ((1u << bits) - 1));
        return out;
    };
    std::string frames;
    for (int i = 0; i < count; ++i) {
        const std::string text = std::string(1, '\0') + "K" + std::to_string(i) + std::string(1, '\0') + "v";
        frames += "TXXX" + be32(text.size(), 8) + std::string(2, '\0') + text;
    }
    if (pictureBytes > 0) {
        const std::string picture = std::string(1, '\0') + "image/png" + std::string(3, '\0')
            + std::string(pictureBytes, '\x55');
        frames += "APIC" + be32(picture.size(), 8) + std::string(2, '\0') + picture;
    }
    return std::string("ID3\x03\0\0", 6) + be32(frames.size(), 7) + frames;
}

// An ID3v2.4 tag of `count` chapter frames without frames of their own.
std::string Id3Chapters(int count)
{
    const auto be32 = [](size_t value, int bits) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[size_t(i)] = char((value >> (bits * (3 - i))) & ((1u << bits) - 1));
        return out;
    };
    // An element id, the start and end times, then no offsets.
    const std::string body = std::string("a\0", 2) + be32(0, 8) + be32(1000, 8) + std::string(8, '\xff');
    std::string frames;
    for (int i = 0; i < count; ++i)
        frames += "CHAP" + be32(body.size(), 7) + std::string(2, '\0') + body;
    return std::string("ID3\x04\0\0", 6) + be32(frames.size(), 7) + frames;
}

// An MP3 stream (its own tag left out) behind Id3Tag(count, pictureBytes).
std::string Mp3WithTag(const std::string& mp3, int count, size_t pictureBytes)
{
    size_t audio = 0;
    if (mp3.compare(0, 3, "ID3") == 0)
        audio = 10 + (size_t(mp3[6] & 0x7F) << 21 | size_t(mp3[7] & 0x7F) << 14 | size_t(mp3[8] & 0x7F) << 7
            | size_t(mp3[9] & 0x7F));
    return Id3Tag(count, pictureBytes) + mp3.substr(audio);
}

// `wav` (a WAVE file as FFmpeg writes it) with an INFO list of `count`
// tags, each of its own code, before the sound's chunks or after them.
std::string WaveWithInfo(const std::string& wav, int count, bool afterData)
{
    const auto le32 = [](size_t value) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[size_t(i)] = char((value >> (8 * i)) & 0xFF);
        return out;
    };
    std::string list = "INFO";
    for (int i = 0; i < count; ++i)
        list += std::string { char('A' + i % 26), char('A' + i / 26 % 26), char('A' + i / 676 % 26),
                    char('0' + i / 17576 % 40) }
            + le32(2) + "vv";
    list = "LIST" + le32(list.size()) + list;
    std::string body = afterData ? wav.substr(12) + list : list + wav.substr(12);
    return "RIFF" + le32(body.size() + 4) + "WAVE" + body;
}

// `form` (a RIFF WAVE or an AIFF file, `bigEndian`) with the chunk `id`
// holding `body` in front of its other chunks.
std::string FormWithChunk(const std::string& form, const char* id, const std::string& body, bool bigEndian)
{
    const auto size = [bigEndian](size_t value) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i)
            out[size_t(bigEndian ? 3 - i : i)] = char((value >> (8 * i)) & 0xFF);
        return out;
    };
    std::string rest
        = std::string(id, 4) + size(body.size()) + body + std::string(body.size() % 2, '\0') + form.substr(12);
    return form.substr(0, 4) + size(rest.size() + 4) + form.substr(8, 4) + rest;
}

// `wav` (a RIFF WAVE file as FFmpeg writes it) as an RF64 file, its sound's
// size given by a "ds64" chunk and its own 0xFFFFFFFF, with `behind` after
// its chunks.
std::string Rf64Of(const std::string& wav, const std::string& behind)
{
    std::string chunks;
    uint64_t dataBytes = 0;
    for (size_t at = 12; at + 8 <= wav.size();) {
        const size_t size = size_t(uint8_t(wav[at + 4])) | size_t(uint8_t(wav[at + 5])) << 8
            | size_t(uint8_t(wav[at + 6])) << 16 | size_t(uint8_t(wav[at + 7])) << 24;
        const std::string body = wav.substr(at + 8, size + size % 2);
        if (wav.compare(at, 4, "data") == 0) {
            dataBytes = size;
            chunks += "data" + LittleEndian(0xFFFFFFFFu, 4) + body;
        } else
            chunks += wav.substr(at, 8) + body;
        at += 8 + size + size % 2;
    }
    const std::string ds64 = "ds64" + LittleEndian(28, 4) + LittleEndian(0, 8) + LittleEndian(dataBytes, 8)
        + LittleEndian(dataBytes / 4, 8) + LittleEndian(0, 4);
    return "RF64" + LittleEndian(0xFFFFFFFFu, 4) + "WAVE" + ds64 + chunks + behind;
}

// A Matroska element of `id` holding `body`, its size in eight bytes.
std::string Ebml(uint32_t id, const std::string& body)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) != 0)
            out.push_back(char((id >> shift) & 0xFF));
    out.push_back(char(0x01));
    for (int shift = 48; shift >= 0; shift -= 8)
        out.push_back(char((uint64_t(body.size()) >> shift) & 0xFF));
    return out + body;
}

// An unsigned Matroska value in eight bytes.
std::string EbmlUint(uint64_t value)
{
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(char((value >> shift) & 0xFF));
    return out;
}

// A Matroska file of one PCM track (16-bit mono at 44.1 kHz, a tenth of a
// second), its track list ending in `moreTracks`, with the top elements
// `before` in front of its cluster and `after` behind it.
std::string MatroskaOf(const std::string& moreTracks, const std::string& before, const std::string& after = "")
{
    const auto uint = [](uint8_t v) { return std::string(1, char(v)); };
    const std::string header = Ebml(0x1A45DFA3,
        Ebml(0x4286, uint(1)) + Ebml(0x42F7, uint(1)) + Ebml(0x42F2, uint(4)) + Ebml(0x42F3, uint(8))
            + Ebml(0x4282, "matroska") + Ebml(0x4287, uint(4)) + Ebml(0x4285, uint(2)));
    const std::string info = Ebml(0x1549A966, Ebml(0x2AD7B1, std::string("\x0f\x42\x40", 3)));
    const std::string rate("\x40\xe5\x88\x80\0\0\0\0", 8); // 44100.0
    const std::string tracks = Ebml(0x1654AE6B,
        Ebml(0xAE,
            Ebml(0xD7, uint(1)) + Ebml(0x73C5, uint(1)) + Ebml(0x83, uint(2)) + Ebml(0x86, "A_PCM/INT/LIT")
                + Ebml(0xE1, Ebml(0xB5, rate) + Ebml(0x9F, uint(1)) + Ebml(0x6264, uint(16))))
            + moreTracks);
    std::string block("\x81\0\0\x80", 4);
    for (int i = 0; i < 4410; ++i)
        block += std::string { char(i * 97 & 0xFF), char((i * 7) & 0x3F) };
    const std::string cluster = Ebml(0x1F43B675, Ebml(0xE7, uint(0)) + Ebml(0xA3, block));
    return header + Ebml(0x18538067, info + tracks + before + cluster + after);
}

// A Matroska file as MatroskaOf with `count` simple tags "K<n>".
std::string MatroskaWithTags(int count)
{
    std::string simple;
    for (int i = 0; i < count; ++i)
        simple += Ebml(0x67C8, Ebml(0x45A3, "K" + std::to_string(i)) + Ebml(0x4487, "v"));
    return MatroskaOf("", Ebml(0x1254C367, Ebml(0x7373, Ebml(0x63C0, "") + simple)));
}

// `mp4` (an MP4 file as FFmpeg writes it, its movie box last) with an
// iTunes item list of `count` free-form items "K<n>" in the movie's user data.
std::string Mp4WithItems(const std::string& mp4, int count)
{
    const auto box = [](const std::string& type, const std::string& body) {
        const size_t size = body.size() + 8;
        return std::string { char(size >> 24 & 0xFF), char(size >> 16 & 0xFF), char(size >> 8 & 0xFF),
                   char(size & 0xFF) }
            + type + body;
    };
    const std::string full(4, '\0');
    std::string items;
    for (int i = 0; i < count; ++i)
        items += box("----",
            box("mean", full + "com.apple.iTunes") + box("name", full + "K" + std::to_string(i))
                + box("data", std::string("\0\0\0\x01\0\0\0\0", 8) + "v"));
    const std::string handler = box("hdlr", full + full + "mdir" + "appl" + std::string(9, '\0'));
    const std::string udta = box("udta", box("meta", full + handler + box("ilst", items)));
    size_t at = 0;
    while (at + 8 <= mp4.size()) {
        const size_t size = size_t(uint8_t(mp4[at])) << 24 | size_t(uint8_t(mp4[at + 1])) << 16
            | size_t(uint8_t(mp4[at + 2])) << 8 | size_t(uint8_t(mp4[at + 3]));
        if (mp4.compare(at + 4, 4, "moov") == 0 && at + size == mp4.size())
            return mp4.substr(0, at) + box("moov", mp4.substr(at + 8) + udta);
        if (size < 8)
            break;
        at += size;
    }
    return std::string();
}

// The number of tags FFmpeg keeps for the file at `path`, as this program's
// FFmpeg reads it (-1 when it does not open).
int TagsKept(const std::string& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    const int kept = av_dict_count(format->metadata);
    avformat_close_input(&format);
    return kept;
}

// FFmpeg reads a file's comments from memory in one call, each new one
// searched for among those before: 40,000 comments took 17 s in a FLAC
// file of 469 KB, 11 s in an OGG file of 471 KB, 13 s in the worker's one
// call when a chained stream brought them. Comments past what music holds
// are refused naming the file before it opens, also under another name,
// behind an ID3v2 tag, in a chained stream or in a Vorbis packet of type 3
// whose six bytes of name are others (FFmpeg reads its comments all the
// same: 600,000 chapter comments of 16 MB held the caller 0.5 s in one
// call) or in an OGM packet behind seven other header packets (held the
// caller 1.0 s, then opened), and frames past it in an ID3v2 tag before any
// format; files with the comments music has play.
// A WAVE file's INFO tags are read through the file and then copied into
// a list of common names in one call: 35,000 of them, read within the
// opening's two seconds, took 4.5 s more in that call.
TEST_F(Graph, CommentsPastWhatMusicHoldsAreRefused)
{
    const std::string tone = folder + "/tone.flac";
    ASSERT_TRUE(audio_test::WriteEncoded(tone, "flac", audio_test::Tone(1000.0, 0.5, 0.5, 44100, 1), 44100, 1));
    const std::string flac = audio_test::ReadFile(tone);
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    const std::string plain = folder + "/plain.ogg";
    ASSERT_TRUE(audio_test::WriteOgg(plain, audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2));
    const std::vector<std::string> packets = audio_test::OggPackets(audio_test::ReadFile(plain));
    ASSERT_GE(packets.size(), 4u);
    // The comment packet's type and name as given (FFmpeg reads the
    // comments behind any seven bytes of type 3).
    const auto vorbisWith = [&packets](const std::string& comments, const std::string& mark = "\x03vorbis") {
        std::vector<std::string> withComments = packets;
        withComments[1] = mark + comments + "\x01";
        return OggOf(withComments);
    };
    const std::string many = CommentList(40000, "K");
    const std::string mp3 = EncodedTone("tone.mp3", "mp3");
    ASSERT_FALSE(mp3.empty());
    const std::string wav = EncodedTone("tone.wav", "wav");
    ASSERT_EQ(wav.substr(0, 4), "RIFF");
    const std::string opusHead("OpusHead\x01\x02\x38\x01\x80\xbb\0\0\0\0\0", 19);
    // An OGM stream of 16-bit stereo at 44.1 kHz whose comment packet comes
    // behind `before` other header packets (of an odd first byte, which
    // FFmpeg reads as headers however many), then its sound.
    const auto ogmWith = [](const std::string& comments, int before) {
        std::string head = std::string("\x01" "audio\0\0\0" "0001", 13) + LittleEndian(52, 4)
            + LittleEndian(10000000, 8) + LittleEndian(441, 8) + std::string(12, '\0') + LittleEndian(2, 2)
            + LittleEndian(4, 2) + LittleEndian(44100 * 4, 4);
        std::vector<std::string> ogm { head };
        for (int i = 0; i < before; ++i)
            ogm.push_back("\x05header");
        ogm.push_back("\x03XXXXXX" + comments + "\x01");
        for (int i = 0; i < 20; ++i)
            ogm.push_back(std::string(1, '\0') + std::string(4096, '\x10'));
        return OggOf(ogm);
    };
    const struct {
        const char* name;
        std::string bytes;
        HRESULT rendered;
    } cases[] = {
        { "many.flac", FlacWithComments(flac, many, false), VFW_E_UNKNOWN_FILE_TYPE },
        { "renamed.mp3", FlacWithComments(flac, many, false), VFW_E_UNKNOWN_FILE_TYPE },
        { "tagged.flac", FlacWithComments(flac, many, true), VFW_E_UNKNOWN_FILE_TYPE },
        { "long names.flac", FlacWithComments(flac, CommentList(300, std::string(1000, 'A')), false),
            VFW_E_UNKNOWN_FILE_TYPE },
        { "music.flac", FlacWithComments(flac, CommentList(100, "COMMENT"), true), S_OK },
        { "many.ogg", vorbisWith(many), VFW_E_UNKNOWN_FILE_TYPE },
        { "many unnamed.ogg", vorbisWith(many, "\x03XXXXXX"), VFW_E_UNKNOWN_FILE_TYPE },
        { "many opus.mp3", OggOf({ opusHead, "OpusTags" + many }), VFW_E_UNKNOWN_FILE_TYPE },
        { "chained.ogg", OggOf(packets) + vorbisWith(many), VFW_E_UNKNOWN_FILE_TYPE },
        { "music.ogg", vorbisWith(CommentList(100, "COMMENT")), S_OK },
        { "many behind seven headers.ogg", ogmWith(many, 7), VFW_E_UNKNOWN_FILE_TYPE },
        { "music behind seven headers.ogg", ogmWith(CommentList(100, "COMMENT"), 7), S_OK },
        { "many.mp3", Mp3WithTag(mp3, 60000, 0), VFW_E_UNKNOWN_FILE_TYPE },
        { "tagged many.flac", Mp3WithTag(FlacWithComments(flac, CommentList(10, "C"), false), 60000, 0),
            VFW_E_UNKNOWN_FILE_TYPE },
        { "music.mp3", Mp3WithTag(mp3, 100, 300000), S_OK },
        { "many.wav", WaveWithInfo(wav, 40000, false), VFW_E_UNKNOWN_FILE_TYPE },
        { "many after.wav", WaveWithInfo(wav, 40000, true), VFW_E_UNKNOWN_FILE_TYPE },
        { "renamed wav.mp3", WaveWithInfo(wav, 40000, true), VFW_E_UNKNOWN_FILE_TYPE },
        { "music.wav", WaveWithInfo(wav, 20, false), S_OK },
        { "music after.wav", WaveWithInfo(wav, 20, true), S_OK },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        IGraphBuilder* graph = NewGraph();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RenderInto(graph, path), c.rendered);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("the comments of " + path + " are more than music holds; it is not played")
                != std::string::npos,
            c.rendered != S_OK)
            << said;
        graph->Release();
    }
}

// A DSF file of a second of stereo DSD (a block of 4,096 bytes a channel),
// then `tag`, where its header points.
// The checks before a file opens walk its FLAC blocks, ID3v2 tags and OGG
// pages to count their comments: read an element at a time, millions of
// empty ones (3 million FLAC blocks of padding in 12 MB, 1.5 million empty
// ID3v2 tags in front of an MP3 in 15 MB) held the caller 4.3-4.6 s, past
// the opening's time, and the file was refused though FFmpeg reads it in
// half a second. Such files open and play.
TEST_F(Graph, ManyEmptyHeaderElementsDoNotHoldTheOpening)
{
    const std::string flac = EncodedTone("tone.flac", "flac");
    const std::string mp3 = EncodedTone("tone.mp3", "mp3");
    ASSERT_FALSE(flac.empty());
    ASSERT_FALSE(mp3.empty());
    ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
    // Padding blocks (type 1, empty) behind the stream information, which
    // is no longer the last block.
    std::string padded = flac.substr(0, 4) + char(flac[4] & 0x7F) + flac.substr(5, 3 + 34);
    for (int i = 0; i < 3000000; ++i)
        padded += std::string("\x01\0\0\0", 4);
    padded += flac.substr(4 + 4 + 34);
    std::string tagged;
    for (int i = 0; i < 1500000; ++i)
        tagged += std::string("ID3\x04\0\0\0\0\0\0", 10);
    tagged += mp3;
    const struct {
        const char* name;
        const std::string& bytes;
    } cases[] = {
        { "padded.flac", padded },
        { "tagged.mp3", tagged },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        ASSERT_NO_FATAL_FAILURE(RenderAndPlayAlone(path, S_OK));
    }
}

std::string DsfWithTag(const std::string& tag)
{
    const auto le = [](uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
        return out;
    };
    constexpr uint64_t kBlocks = 86; // 2.8224 MHz / 8 / 4,096
    const std::string format = "fmt " + le(52, 8) + le(1, 4) + le(0, 4) + le(2, 4) + le(2, 4) + le(2822400, 4)
        + le(1, 4) + le(kBlocks * 4096 * 8, 8) + le(4096, 4) + le(0, 4);
    const std::string data = "data" + le(12 + kBlocks * 4096 * 2, 8) + std::string(kBlocks * 4096 * 2, '\x69');
    const uint64_t at = 28 + format.size() + data.size();
    return "DSD " + le(28, 8) + le(at + tag.size(), 8) + le(at, 8) + format + data + tag;
}

// A DSDIFF file of a tenth of a second of stereo DSD with `tag` as a chunk
// among its properties (where FFmpeg reads it) or after its sound (where
// it does not).
std::string DffWithTag(const std::string& tag, bool inProperties)
{
    const auto chunk = [](const char* id, const std::string& body) {
        return std::string(id, 4) + BigEndian(body.size(), 8) + body + std::string(body.size() % 2, '\0');
    };
    std::string properties = "SND " + chunk("FS  ", BigEndian(2822400, 4)) + chunk("CHNL", BigEndian(2, 2) + "SLFTSRGT")
        + chunk("CMPR", "DSD " + std::string(1, '\x0e') + "not compressed");
    if (inProperties)
        properties += chunk("ID3 ", tag);
    std::string body = "DSD " + chunk("FVER", BigEndian(0x01050000, 4)) + chunk("PROP", properties)
        + chunk("DSD ", std::string(2822400 / 8 * 2 / 10, '\x69'));
    if (!inProperties)
        body += chunk("ID3 ", tag);
    return "FRM8" + BigEndian(body.size(), 8) + body;
}

// Each chapter frame of an ID3v2 tag in a WAVE, AIFF or DSDIFF file's
// chunk, or a DSF file's tag, is made a chapter with a list of its own
// while the file opens: 550,000 in 15 MB took 273 MB of a WAVE file, 296 MB
// of an AIFF file, 220 MB of a DSF file, 357 MB of a DSDIFF file, before
// the opening was cut (65,000 in 1.9 MB of a DSDIFF file held the caller
// 0.8 s and 128 MB, and played). FFmpeg reads the tags right behind such a
// tag as well (a small one in front of 500,000 chapter frames held the
// caller 2.2 s and 470 MB), and an RF64 file's chunks behind sound whose
// size only its "ds64" chunk gives (2.7 s, 344 MB). Chapters past what
// music holds are refused, naming the file.
TEST_F(Graph, ChapterFramesInChunksPastWhatMusicHoldsAreRefused)
{
    const std::string wav = EncodedTone("tone.wav", "wav");
    ASSERT_FALSE(wav.empty());
    const std::string aiff = EncodedTone("tone.aiff", "aiff");
    ASSERT_EQ(aiff.substr(0, 4), "FORM");
    const std::string behind = Id3Tag(1, 0) + Id3Chapters(100000);
    const std::string musicBehind = Id3Tag(1, 0) + Id3Chapters(100);
    const struct {
        const char* name;
        std::string bytes;
        HRESULT rendered;
    } cases[] = {
        { "chapters.wav", FormWithChunk(wav, "id3 ", Id3Chapters(100000), false), VFW_E_UNKNOWN_FILE_TYPE },
        { "chapters.aiff", FormWithChunk(aiff, "ID3 ", Id3Chapters(100000), true), VFW_E_UNKNOWN_FILE_TYPE },
        { "music chapters.wav", FormWithChunk(wav, "id3 ", Id3Chapters(100), false), S_OK },
        { "music chapters.aiff", FormWithChunk(aiff, "ID3 ", Id3Chapters(100), true), S_OK },
        { "chapters.dsf", DsfWithTag(Id3Chapters(100000)), VFW_E_UNKNOWN_FILE_TYPE },
        { "music chapters.dsf", DsfWithTag(Id3Chapters(100)), S_OK },
        { "chapters.dff", DffWithTag(Id3Chapters(100000), true), VFW_E_UNKNOWN_FILE_TYPE },
        { "chapters after the sound.dff", DffWithTag(Id3Chapters(100000), false), S_OK }, // not read
        { "music chapters.dff", DffWithTag(Id3Chapters(100), true), S_OK },
        { "chapters behind a tag.wav", FormWithChunk(wav, "id3 ", behind, false), VFW_E_UNKNOWN_FILE_TYPE },
        { "chapters behind a tag.aiff", FormWithChunk(aiff, "ID3 ", behind, true), VFW_E_UNKNOWN_FILE_TYPE },
        { "chapters behind a tag.dsf", DsfWithTag(behind), VFW_E_UNKNOWN_FILE_TYPE },
        { "chapters behind a tag.dff", DffWithTag(behind, true), VFW_E_UNKNOWN_FILE_TYPE },
        { "music chapters behind a tag.wav", FormWithChunk(wav, "id3 ", musicBehind, false), S_OK },
        { "music chapters behind a tag.dff", DffWithTag(musicBehind, true), S_OK },
        { "chapters behind 64-bit sound.wav", Rf64Of(wav, "id3 " + LittleEndian(behind.size(), 4) + behind),
            VFW_E_UNKNOWN_FILE_TYPE },
        { "music chapters behind 64-bit sound.wav",
            Rf64Of(wav, "id3 " + LittleEndian(musicBehind.size(), 4) + musicBehind), S_OK },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying(c.name, c.bytes, c.rendered, "the chapters of ",
            " are more than music holds; it is not played", c.rendered != S_OK));
    }
}

// FFmpeg keeps a file's tags in lists that every new tag searches through,
// whatever the container, and copies them into lists of common names in one
// call between two reads: 20,000 ID3v2 frames in a WAVE file's `id3 ` chunk
// held the opening 2 s without a read. However many tags a file brings, it
// opens with its first ones, said naming the file; a file with the tags
// music has keeps them all.
TEST_F(Graph, TagsPastWhatMusicHoldsAreLeftOut)
{
    const std::string wave = folder + "/tone.wav";
    ASSERT_TRUE(audio_test::WriteEncoded(wave, "wav", audio_test::Tone(1000.0, 0.5, 0.5, 44100, 2), 44100, 2));
    // FFmpeg leaves a WAVE file's ID3v2 tags out (once read) when it has
    // INFO tags, as FFmpeg writes: the sound's own chunks alone.
    std::string wav = audio_test::ReadFile(wave);
    const size_t list = wav.find("LIST");
    ASSERT_NE(list, std::string::npos);
    const std::string data = wav.substr(wav.find("data"));
    wav = audio_test::Riff("WAVE", wav.substr(12, list - 12) + data);
    const std::string aiff = EncodedTone("tone.aiff", "aiff");
    ASSERT_EQ(aiff.substr(0, 4), "FORM");
    const std::string mp4File = folder + "/tone.m4a";
    ASSERT_TRUE(audio_test::WriteEncoded(mp4File, "ipod", audio_test::Tone(1000.0, 0.5, 0.5, 44100, 2), 44100, 2, "alac"));
    const std::string mp4 = audio_test::ReadFile(mp4File);
    ASSERT_FALSE(Mp4WithItems(mp4, 1).empty());
    const struct {
        const char* name;
        std::string bytes;
        bool leftOut;
        int kept; // at most, when tags are left out; else at least
    } cases[] = {
        { "many id3.wav", FormWithChunk(wav, "id3 ", Id3Tag(60000, 0), false), true, 1024 },
        { "many id3.aiff", FormWithChunk(aiff, "ID3 ", Id3Tag(60000, 0), true), true, 1024 },
        { "many tags.mkv", MatroskaWithTags(60000), true, 1024 },
        { "many items.m4a", Mp4WithItems(mp4, 60000), true, 1024 },
        { "music id3.wav", FormWithChunk(wav, "id3 ", Id3Tag(12, 0), false), false, 12 },
        { "music id3.aiff", FormWithChunk(aiff, "ID3 ", Id3Tag(12, 0), true), false, 12 },
        { "music tags.mkv", MatroskaWithTags(12), false, 12 },
        { "music items.m4a", Mp4WithItems(mp4, 12), false, 12 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        IGraphBuilder* graph = NewGraph();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RenderInto(graph, path), S_OK);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(
            said.find(path + " has more tags than music holds; it plays without those past them") != std::string::npos,
            c.leftOut)
            << said;
        graph->Release();
        testing::internal::CaptureStderr();
        const int kept = TagsKept(path);
        testing::internal::GetCapturedStderr();
        if (c.leftOut) {
            EXPECT_GT(kept, 0);
            EXPECT_LE(kept, c.kept);
        } else
            EXPECT_GE(kept, c.kept);
    }
}

// The tag work between two reads is bounded, and past it a look-up finds
// nothing; a walk through a whole list with an empty key is still answered,
// a step a call: a decoder takes its options so (the bound of a frame's
// samples among them) while a file that spent the work opens. The work is
// spent here on a thread of its own, whose budget ends with it.
TEST(TagWork, AWalkThroughAListIsAnsweredAfterTheWorkIsSpent)
{
    std::thread([] {
        AVDictionary* list = nullptr;
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(av_dict_set(&list, ("K" + std::to_string(i)).c_str(), "v", 0), 0);
        // Removing a tag the list does not hold searches the whole list and
        // passes until the work is spent: long names, then one-letter names
        // (2,000 steps), then the empty name (one step) take what is left.
        const std::string name(100, 'N');
        for (int i = 0; i < 200; ++i)
            av_dict_set(&list, name.c_str(), nullptr, 0);
        for (int i = 0; i < 10000; ++i)
            av_dict_set(&list, "N", nullptr, 0);
        for (int i = 0; i < 2000; ++i)
            av_dict_set(&list, "", nullptr, 0);
        EXPECT_EQ(av_dict_get(list, "K1", nullptr, 0), nullptr);
        int walked = 0;
        for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(list, "", e, AV_DICT_IGNORE_SUFFIX));)
            ++walked;
        EXPECT_EQ(walked, 1000);
        av_dict_free(&list);
    }).join();
}

// A Matroska header's lists, read into memory before FFmpeg searches them:
// every chapter looks through those before it for its id (160,000 in
// 7 MB took 63 s in the opening's one call), every tag through the
// tracks, chapters or attachments it names (100,000 of each, 13 MB, 52 s).
// A file
// whose lists come past what music holds is refused naming the file, also
// when a seek head leads to them past the cluster; one with the chapters,
// tracks and tags music has plays.
TEST_F(Graph, MatroskaListsPastWhatMusicHoldsAreRefused)
{
    // `count` chapters starting one after another, their ids descending
    // (each new one is then searched for among all before it) or not.
    const auto chapters = [](int count, bool descending) {
        std::string atoms;
        for (int i = 0; i < count; ++i)
            atoms += Ebml(0xB6,
                Ebml(0x73C4, EbmlUint(uint64_t(descending ? count - i : i + 1)))
                    + Ebml(0x91, EbmlUint(uint64_t(i + 1) * 1000)));
        return Ebml(0x1043A770, Ebml(0x45B9, atoms));
    };
    // `count` track entries of a codec no one knows.
    const auto tracks = [](int count) {
        std::string entries;
        for (int i = 0; i < count; ++i)
            entries += Ebml(0xAE,
                Ebml(0xD7, EbmlUint(uint64_t(i + 2))) + Ebml(0x73C5, EbmlUint(uint64_t(i + 2)))
                    + Ebml(0x83, std::string(1, '\2')) + Ebml(0x86, "X"));
        return entries;
    };
    // `count` tags, each aimed at the track, chapter or attachment (`target`)
    // of an id no one has.
    const auto tags = [](int count, uint32_t target) {
        std::string list;
        for (int i = 0; i < count; ++i)
            list += Ebml(0x7373,
                Ebml(0x63C0, Ebml(target, EbmlUint(0xFFFFFFF)))
                    + Ebml(0x67C8, Ebml(0x45A3, "K" + std::to_string(i)) + Ebml(0x4487, "v")));
        return Ebml(0x1254C367, list);
    };
    constexpr uint32_t kTrack = 0x63C5, kChapter = 0x63C4, kAttachment = 0x63C6;
    // The chapters behind the cluster, inside a void element, reached only
    // through a seek head in front.
    const std::string placeholder = EbmlUint(0x0123456789ABCDEFull);
    const std::string seekHead
        = Ebml(0x114D9B74, Ebml(0x4DBB, Ebml(0x53AB, std::string("\x10\x43\xA7\x70", 4)) + Ebml(0x53AC, placeholder)));
    std::string hidden = MatroskaOf("", seekHead, Ebml(0xEC, chapters(40000, true)));
    const size_t segment = hidden.find("\x18\x53\x80\x67") + 4 + 8;
    const size_t target = hidden.rfind("\x10\x43\xA7\x70");
    hidden.replace(hidden.find(placeholder), 8, EbmlUint(target - segment));
    const struct {
        const char* name;
        std::string bytes;
        HRESULT rendered;
    } cases[] = {
        { "many chapters.mkv", MatroskaOf("", chapters(40000, true)), VFW_E_UNKNOWN_FILE_TYPE },
        { "aimed at tracks.mkv", MatroskaOf(tracks(20000), tags(20000, kTrack)), VFW_E_UNKNOWN_FILE_TYPE },
        { "aimed at chapters.webm", MatroskaOf("", chapters(20000, false) + tags(20000, kChapter)),
            VFW_E_UNKNOWN_FILE_TYPE },
        { "hidden chapters.mkv", hidden, VFW_E_UNKNOWN_FILE_TYPE },
        { "music.mkv", MatroskaOf(tracks(3), chapters(300, true) + tags(300, kChapter) + tags(10, kAttachment)), S_OK },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying(c.name, c.bytes, c.rendered, "the chapters, tracks, tags and cues of ",
            " are more than music holds; it is not played", c.rendered != S_OK));
    }
}

// The order of the times in a list of key frames or cue points: rising,
// falling, or rising twice, the second half below the first.
enum class Order { Rising, Falling, RisingTwice };

// The time of the `i`th of `count` entries in that order.
uint32_t TimeInOrder(Order order, int i, int count)
{
    switch (order) {
    case Order::Falling:
        return uint32_t(count - i);
    case Order::RisingTwice:
        return uint32_t(i < count / 2 ? count + i : i);
    case Order::Rising:
        break;
    }
    return uint32_t(i);
}

// An FLV tag of `type` (8 sound, 18 a script) at `time` in milliseconds,
// with the size of the tag behind it.
std::string FlvTag(int type, const std::string& body, uint32_t time)
{
    return std::string(1, char(type)) + BigEndian(body.size(), 3) + BigEndian(time & 0xFFFFFF, 3) + char(time >> 24)
        + std::string(3, '\0') + body + BigEndian(11 + body.size(), 4);
}

// An FLV file of PCM sound (16-bit at 44.1 kHz): `seconds` of stereo in
// packets of a second, then `count` packets of two mono samples, their times
// in `order` from `seconds` on, `perMillisecond` of them a millisecond of
// times. The opening looks at the packets of the first 2 MB (12 s of the
// stereo sound).
std::string FlvOfPackets(int seconds, int count, Order order, int perMillisecond = 1)
{
    std::string out = std::string("FLV\x01\x04\0\0\0\x09", 9) + std::string(4, '\0');
    std::string second(1, '\x3f');
    for (int i = 0; i < 2 * 44100; ++i)
        second += BigEndian(uint16_t(i * 97), 2);
    for (int k = 0; k < seconds; ++k)
        out += FlvTag(8, second, 1000 * uint32_t(k));
    for (int i = 0; i < count; ++i)
        out += FlvTag(8, std::string("\x3e\x11\x22\x33\x44", 5),
            1000 * uint32_t(seconds) + TimeInOrder(order, i, count) / uint32_t(perMillisecond));
    return out;
}

// An FLV file of PCM sound (16-bit mono at 44.1 kHz, a quarter of a second)
// whose metadata lists `count` key frames, their times in `order`.
// A `late` list comes in the middle of the sound, behind 17 MB of tags the
// reader skips, with a stream of data named after it (the reader puts the
// list into that stream's index as it makes it).
std::string FlvWithKeyFrames(int count, Order order, bool late = false)
{
    const auto be = BigEndian;
    const auto name = [&be](const std::string& s) { return be(s.size(), 2) + s; };
    const auto number = [&be](double d) { return std::string(1, '\0') + be(std::bit_cast<uint64_t>(d), 8); };
    const auto tag = FlvTag;
    std::string times, positions;
    const double first = late ? 1e9 : 100.0 + 18.0 * count;
    for (int i = 0; i < count; ++i) {
        times += number(TimeInOrder(order, i, count));
        positions += number(first + i);
    }
    const std::string keyFrames = std::string(1, '\3') + name("times") + '\x0a' + be(uint32_t(count), 4) + times
        + name("filepositions") + '\x0a' + be(uint32_t(count), 4) + positions + name("") + '\x09';
    const std::string metadata = tag(18,
        '\2' + name("onMetaData") + '\x08' + be(2, 4) + name("keyframes") + keyFrames
            + (late ? name("datastream") + number(1) : "") + name("") + '\x09',
        late ? 100 : 0);
    std::string out = std::string("FLV\x01\x04\0\0\0\x09", 9) + std::string(4, '\0') + (late ? "" : metadata);
    for (int k = 0; k < 5; ++k) {
        std::string samples(1, '\x3e'); // PCM, little-endian, 44.1 kHz, 16-bit, mono
        for (int i = 0; i < 4410; ++i)
            samples.push_back(char(i * 97 & 0xFF));
        out += tag(8, samples, uint32_t(k * 50));
        if (late && k == 1)
            out += tag(15, std::string(size_t(8) << 20, '\0'), 100) + tag(15, std::string(size_t(9) << 20, '\0'), 100)
                + metadata;
    }
    return out;
}

// An FLV file of PCM sound as FlvWithKeyFrames's, with `tags` script tags
// of metadata whose list of key frames' positions claims `claimed` entries
// and holds none; `late` ones come in the middle of the sound, behind 17 MB
// of tags the reader skips.
std::string FlvClaimingKeyFrames(int tags, uint32_t claimed, bool late)
{
    const auto be = BigEndian;
    const auto name = [&be](const std::string& s) { return be(s.size(), 2) + s; };
    std::string claims;
    for (int i = 0; i < tags; ++i)
        claims += FlvTag(18,
            '\2' + name("onMetaData") + '\x08' + be(1, 4) + name("keyframes") + '\3' + name("filepositions") + '\x0a'
                + be(claimed, 4),
            late ? 100 : 0);
    std::string out = std::string("FLV\x01\x04\0\0\0\x09", 9) + std::string(4, '\0') + (late ? "" : claims);
    for (int k = 0; k < 5; ++k) {
        std::string samples(1, '\x3e'); // PCM, little-endian, 44.1 kHz, 16-bit, mono
        for (int i = 0; i < 4410; ++i)
            samples.push_back(char(i * 97 & 0xFF));
        out += FlvTag(8, samples, uint32_t(k * 50));
        if (late && k == 1)
            out += FlvTag(15, std::string(size_t(8) << 20, '\0'), 100)
                + FlvTag(15, std::string(size_t(9) << 20, '\0'), 100) + claims;
    }
    return out;
}

// An NSV file of PCM sound (16-bit mono at 44.1 kHz, a second) beside a
// video stream without frames, whose header's table of contents lists
// `count` key frames, their times in `order`.
std::string NsvWithContents(int count, Order order)
{
    const auto le = [](uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
        return out;
    };
    std::string offsets, times;
    for (int i = 0; i < count; ++i) {
        offsets += le(0, 4);
        times += le(TimeInOrder(order, i, count), 4);
    }
    // No strings; one entry more than used, for the times to follow.
    const std::string body = le(0, 4) + le(1000, 4) + le(0, 4) + le(uint32_t(count + 1), 4) + le(uint32_t(count), 4)
        + offsets + "TOC2" + times;
    std::string out = "NSVf" + le(uint32_t(8 + body.size()), 4) + body;
    for (int k = 0; k < 20; ++k) {
        std::string samples = std::string { 16, 1 } + le(44100, 2); // bits, channels, rate
        for (int i = 0; i < 4410; ++i)
            samples.push_back(char(i * 97 & 0xFF));
        // The first frame's header names the streams (video, sound, size,
        // rate, sync), later ones begin with the short mark.
        out += k == 0 ? "NSVsVP31PCM " + le(0, 4) + char(30) + le(0, 2) : std::string("\xef\xbe", 2);
        out += std::string(1, '\0') + le(0, 2) + le(uint32_t(samples.size()), 2) + samples;
    }
    return out;
}

// Which number of a Musepack file is written long: bytes of nothing but the
// continuing bit before its own, as many as `zeros`.
enum class LongNumber { None, SizeBefore, Offset, TableSize };

// A Musepack (SV8) file without sound whose chunks hold, behind `padding`
// bytes of chunks the reader passes over, a seek table for each of `tables`
// (a shift and a count of entries), each behind an "SO" chunk leading to it.
// `longNumber` is written `zeros` bytes longer: the size of an empty chunk
// before the tables, the offsets, or the tables' sizes.
std::string MusepackWithTables(const std::vector<std::pair<int, uint32_t>>& tables, size_t padding = 0,
    LongNumber longNumber = LongNumber::None, size_t zeros = 10)
{
    // A number in bytes of seven bits, the highest set on all but the last,
    // behind `zeros` bytes of nothing but that bit where `longer`.
    const auto number = [zeros](uint64_t v, bool longer = false) {
        std::string out(1, char(v & 0x7F));
        while (v >>= 7)
            out.insert(out.begin(), char(0x80 | (v & 0x7F)));
        return longer ? std::string(zeros, '\x80') + out : out;
    };
    // A chunk whose size counts its head.
    const auto chunk = [&number, zeros](const char* tag, const std::string& body, bool longer = false) {
        size_t size = 3 + (longer ? zeros : 0) + body.size();
        while (number(size, longer).size() != size - 2 - body.size())
            ++size;
        return std::string(tag, 2) + number(size, longer) + body;
    };
    uint32_t most = 0;
    for (const auto& t : tables)
        most = std::max(most, t.second);
    // CRC, version 8, the samples, none silent, 44.1 kHz, stereo.
    std::string out = "MPCK"
        + chunk("SH", std::string("\1\2\3\4\x08", 5) + number(uint64_t(most) * 1152 * 4) + number(0) + "\x0f\x10");
    while (out.size() < padding)
        out += chunk("XX", std::string(60000, '\0'));
    if (longNumber == LongNumber::SizeBefore)
        out += chunk("XX", "", true);
    for (const auto& [shift, count] : tables) {
        // The count and the shift, two positions, then 13 bits an entry (a
        // set bit and a step of 0): bits of seven behind a continuing bit.
        std::vector<bool> bits;
        const auto put = [&bits](uint64_t v, int n) {
            for (int i = n - 1; i >= 0; --i)
                bits.push_back((v >> i) & 1);
        };
        for (int group = 4; group >= 0; --group) {
            put(group > 0 ? 1 : 0, 1);
            put(count >> (7 * group), 7);
        }
        put(uint64_t(shift), 4);
        put(0, 8);
        put(0, 8);
        for (uint32_t i = 0; i < count; ++i)
            put(1 << 12, 13);
        std::string body((bits.size() + 7) / 8 + 8, '\0');
        for (size_t i = 0; i < bits.size(); ++i)
            body[i / 8] = char(body[i / 8] | (bits[i] << (7 - i % 8)));
        const bool longOffset = longNumber == LongNumber::Offset;
        out += chunk("SO", number(longOffset ? 4 + zeros : 4, longOffset))
            + chunk("ST", body, longNumber == LongNumber::TableSize);
    }
    return out + chunk("SE", "");
}

// A list of cue points or seek table entries is put into a stream's index
// one at a time, each where its time belongs: falling times move all the
// entries before them each time (320,000 cue points of a Matroska file held
// the opening 24 s; 200,000 cue points read at a seek while the file played,
// 6 s), and times that rise twice, the second half below the first, a
// quarter of it (Musepack seek tables behind a size, an offset or a size of
// their own written ten bytes longer than it needs, 15-17 s). Such lists
// are refused, naming the file: before it opens, or where the reader comes
// to them; lists in order play, however long.
TEST_F(Graph, IndexListsOutOfOrderAreRefused)
{
    // Cue points whose times are in `order`; the `rising` first ones rise
    // above all the others.
    const auto cues = [](int count, Order order, int rising = 0) {
        std::string points;
        for (int i = 0; i < count; ++i)
            points += Ebml(0xBB,
                Ebml(0xB3, EbmlUint(i < rising ? 1000000 + i : TimeInOrder(order, i, count)))
                    + Ebml(0xB7, Ebml(0xF7, std::string(1, '\1')) + Ebml(0xF1, EbmlUint(0))));
        return Ebml(0x1C53BB6B, points);
    };
    // The cues behind the cluster, reached only through a seek head in
    // front of `padding`: the reader puts them in at the first seek.
    const auto hiddenCues = [](const std::string& padding, const std::string& cues) {
        const std::string placeholder = EbmlUint(0x0123456789ABCDEFull);
        const std::string seekHead = Ebml(
            0x114D9B74, Ebml(0x4DBB, Ebml(0x53AB, std::string("\x1C\x53\xBB\x6B", 4)) + Ebml(0x53AC, placeholder)));
        std::string file = MatroskaOf("", seekHead + padding, cues);
        const size_t segment = file.find("\x18\x53\x80\x67") + 4 + 8;
        file.replace(file.find(placeholder), 8, EbmlUint(file.rfind("\x1C\x53\xBB\x6B") - segment));
        return file;
    };
    // A header of void elements that the reader seeks over and the checks
    // before the opening look at one by one, spending their bytes: the
    // first seek, a step of its own, reads the cues behind them all.
    std::string voids;
    for (int i = 0; i < 480; ++i)
        voids += Ebml(0xEC, std::string(70000, '\0'));
    const std::string cuesRefused = "the chapters, tracks, tags and cues of ";
    const std::string keyFramesRefused = "the key frames of ";
    const struct {
        const char* name;
        std::string bytes;
        HRESULT rendered;
        const std::string& said;
    } cases[] = {
        { "falling cues.mka", MatroskaOf("", cues(40000, Order::Falling)), VFW_E_UNKNOWN_FILE_TYPE, cuesRefused },
        { "hidden falling cues.mka", hiddenCues("", cues(40000, Order::Falling)), VFW_E_UNKNOWN_FILE_TYPE,
            cuesRefused },
        { "falling cues behind a long header.mka", hiddenCues(voids, cues(40000, Order::Falling, 20000)),
            VFW_E_UNKNOWN_FILE_TYPE, cuesRefused },
        { "cues rising twice.mka", MatroskaOf("", cues(40000, Order::RisingTwice)), VFW_E_UNKNOWN_FILE_TYPE,
            cuesRefused },
        { "rising cues.mka", MatroskaOf("", cues(40000, Order::Rising)), S_OK, cuesRefused },
        { "rising cues behind a long header.mka", hiddenCues(voids, cues(40000, Order::Rising)), S_OK, cuesRefused },
        { "seek tables of a finer grid.mpc", MusepackWithTables({ { 15, 40000 }, { 0, 40000 } }),
            VFW_E_UNKNOWN_FILE_TYPE, keyFramesRefused },
        { "late seek tables of a finer grid.mpc", MusepackWithTables({ { 15, 40000 }, { 0, 40000 } }, 200000),
            VFW_E_UNKNOWN_FILE_TYPE, keyFramesRefused },
        { "seek tables behind a long size.mpc",
            MusepackWithTables({ { 15, 40000 }, { 0, 40000 } }, 0, LongNumber::SizeBefore), VFW_E_UNKNOWN_FILE_TYPE,
            keyFramesRefused },
        { "seek tables at long offsets.mpc",
            MusepackWithTables({ { 15, 40000 }, { 0, 40000 } }, 0, LongNumber::Offset), VFW_E_UNKNOWN_FILE_TYPE,
            keyFramesRefused },
        { "seek tables of long sizes.mpc",
            MusepackWithTables({ { 15, 40000 }, { 0, 40000 } }, 0, LongNumber::TableSize), VFW_E_UNKNOWN_FILE_TYPE,
            keyFramesRefused },
        { "seek tables of sizes of a megabyte.mpc",
            MusepackWithTables(std::vector<std::pair<int, uint32_t>>(20, { 0, 10 }), 0, LongNumber::TableSize, 1 << 20),
            VFW_E_UNKNOWN_FILE_TYPE, keyFramesRefused },
        { "seek table.mpc", MusepackWithTables({ { 0, 40000 } }), S_OK, keyFramesRefused },
        { "seek table of a long size.mpc", MusepackWithTables({ { 0, 40000 } }, 0, LongNumber::TableSize), S_OK,
            keyFramesRefused },
        { "seek table of a coarse grid.mpc", MusepackWithTables({ { 15, 40000 } }), S_OK, keyFramesRefused },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying(c.name, c.bytes, c.rendered, c.said, " are", c.rendered != S_OK));
    }
}

// An ASF file of 16-bit mono PCM at 44.1 kHz (one empty data packet) whose
// header holds a marker object of each count given, its markers without
// names.
std::string AsfWithMarkers(const std::vector<uint32_t>& counts)
{
    const auto le = [](uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
        return out;
    };
    const auto guid = [](const char* bytes) { return std::string(bytes, 16); };
    const std::string header = guid("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
    const std::string data = guid("\x36\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C");
    const auto object
        = [&le](const std::string& id, const std::string& body) { return id + le(24 + body.size(), 8) + body; };
    constexpr uint32_t kPacket = 3200;
    std::string objects = object(guid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65"),
        std::string(16, '\0') + le(0, 8) + le(0, 8) + le(1, 8) + le(10000000, 8) + le(10000000, 8) + le(0, 8) + le(2, 4)
            + le(kPacket, 4) + le(kPacket, 4) + le(705600, 4));
    const std::string format = le(1, 2) + le(1, 2) + le(44100, 4) + le(88200, 4) + le(2, 2) + le(16, 2) + le(0, 2);
    objects += object(guid("\x91\x07\xDC\xB7\xB7\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65"),
        guid("\x40\x9E\x69\xF8\x4D\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B")
            + guid("\x00\x57\xFB\x20\x55\x5B\xCF\x11\xA8\xFD\x00\x80\x5F\x5C\x44\x2B") + le(0, 8) + le(format.size(), 4)
            + le(0, 4) + le(1, 2) + le(0, 4) + format);
    for (const uint32_t count : counts) {
        std::string markers;
        for (uint32_t i = 0; i < count; ++i)
            markers += le(0, 8) + le(uint64_t(i) * 10000, 8) + le(18, 2) + le(0, 4) + le(0, 4) + le(0, 4);
        objects += object(guid("\x01\xCD\x87\xF4\x51\xA9\xCF\x11\x8E\xE6\x00\xC0\x0C\x20\x53\x65"),
            std::string(16, '\0') + le(count, 4) + le(0, 2) + le(0, 2) + markers);
    }
    return header + le(30 + objects.size(), 8) + le(2 + counts.size(), 4) + "\x01\x02" + objects + data
        + le(50 + kPacket, 8) + std::string(16, '\0') + le(1, 8) + "\x01\x01" + std::string(kPacket, '\0');
}

// FFmpeg makes a chapter of every marker of an ASF file's header, with a
// list of tags of its own: 500,000 markers of 15 MB held 115 MB while the
// file played; and every marker of a later marker object searches all the
// chapters before (behind 520,000 markers, 20,000 more held the opening 6 s).
// Markers past what music holds are refused, naming the file.
TEST_F(Graph, AsfMarkersPastWhatMusicHoldsAreRefused)
{
    const struct {
        std::vector<uint32_t> counts;
        HRESULT rendered;
    } cases[] = {
        { { 10 }, S_OK },
        { { 2000, 2000 }, S_OK },
        { { 500000 }, VFW_E_UNKNOWN_FILE_TYPE },
        { { 3000, 3000 }, VFW_E_UNKNOWN_FILE_TYPE },
    };
    for (const auto& c : cases) {
        const std::string name
            = "markers " + std::to_string(c.counts.front()) + "+" + std::to_string(c.counts.size() - 1);
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying(name + ".wma", AsfWithMarkers(c.counts), c.rendered, "the markers of ",
            " are more than music holds; it is not played", c.rendered != S_OK));
    }
}

// An MPEG transport stream of `tables` tables, each naming `perTable` new
// program numbers: program tables (PID 0) or service tables (PID 0x11),
// each table a section spread over as many packets as it needs, packets of
// `packetBytes` (188; 192 with a time code in front; 204 with a check
// behind).
std::string TransportTables(int tables, int perTable, bool services, int packetBytes)
{
    std::string out;
    int number = 1;
    int counter = 0;
    for (int t = 0; t < tables; ++t) {
        std::string body;
        if (services)
            body += std::string("\0\1\xFF", 3);
        for (int i = 0; i < perTable; ++i, number = number % 65535 + 1) {
            const char hi = char(number >> 8), lo = char(number & 0xFF);
            if (services)
                body += std::string { hi, lo, '\xFC', '\x80', '\x06', '\x48', '\x04', '\x01', '\0', '\x01', 'a' };
            else
                body += std::string { hi, lo, char(0xE0 | ((number % 8000 + 32) >> 8)), char((number % 8000 + 32) & 0xFF) };
        }
        const size_t length = 5 + body.size() + 4;
        std::string section = std::string { services ? '\x42' : '\0', char(0xB0 | (length >> 8)), char(length & 0xFF),
                                  '\0', '\1', char(0xC1 | ((t % 32) << 1)), '\0', '\0' }
            + body;
        const uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE), UINT32_MAX,
            reinterpret_cast<const uint8_t*>(section.data()), section.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            section.push_back(char(crc >> shift));
        section.insert(section.begin(), '\0'); // the pointer to it
        for (size_t at = 0; at < section.size(); at += 184) {
            std::string packet { '\x47', char(at == 0 ? 0x40 : 0), char(services ? 0x11 : 0),
                char(0x10 | (counter++ & 15)) };
            packet += section.substr(at, 184);
            packet.resize(188, '\xFF');
            if (packetBytes == 192)
                packet.insert(0, 4, '\0');
            else if (packetBytes == 204)
                packet.append(16, '\0');
            out += packet;
        }
    }
    return out;
}

// A music file is opened only as a format a music collection holds: each of
// FFmpeg's other readers (some 300) is a way for a file to make the opening
// do what no music needs, and earlier files of such formats did: a tracker
// module of 2,640 bytes took 193 MB and 0.79 s in one call; compressed game
// music of 4.8 MB 3.7 GB and 46 s; 15 MB of subtitles 911 MB; an FLV file's
// key frames out of order held the opening 38 s, its packets out of order
// kept the worker at a full core, its packets of a few samples 292 MB; an
// NSV file's table of contents 9 s; a transport stream's program tables
// 3.5 s in 300 packets. A file of any of them, whatever its name, is refused
// before its reader sees it, with one line naming the file; music plays.
TEST_F(Graph, FilesOfFormatsThatHoldNoMusicAreRefusedAtOnce)
{
    const std::string tone = folder + "/tone.ts";
    ASSERT_TRUE(audio_test::WriteEncoded(tone, "mpegts", audio_test::Tone(1000.0, 0.5, 0.5, 44100, 2), 44100, 2));
    const auto subtitles = [] {
        std::string lines;
        for (int i = 0; i < 1900000; ++i)
            lines += "{0}{1}a\n";
        return lines;
    };
    const struct {
        const char* name;
        std::function<std::string()> bytes;
    } cases[] = {
        { "large.xm", [] { return TrackerModule(256, 1024, 127); } },
        { "plain.xm", [] { return TrackerModule(1, 64, 4); } },
        { "module.mp3", [] { return TrackerModule(256, 1024, 127); } },
        { "zeros.vgz", [] { return GzipOfZeros(uint32_t(64) << 20); } },
        { "gzip.mp3", [] { return GzipOfZeros(uint32_t(64) << 20); } },
        { "plain.vgm", [] { return GameMusic(10); } },
        { "lines.sub", subtitles },
        { "lines.mp3", subtitles },
        { "falling key frames.flv", [] { return FlvWithKeyFrames(40000, Order::Falling); } },
        { "falling key frames.mp3", [] { return FlvWithKeyFrames(40000, Order::Falling); } },
        { "key frames rising twice.flv", [] { return FlvWithKeyFrames(40000, Order::RisingTwice); } },
        { "late key frames rising twice.flv", [] { return FlvWithKeyFrames(40000, Order::RisingTwice, true); } },
        { "late falling key frames.flv", [] { return FlvWithKeyFrames(40000, Order::Falling, true); } },
        { "late rising key frames.flv", [] { return FlvWithKeyFrames(40000, Order::Rising, true); } },
        { "rising key frames.flv", [] { return FlvWithKeyFrames(40000, Order::Rising); } },
        { "claimed key frames.flv", [] { return FlvClaimingKeyFrames(40, 4000000, false); } },
        { "late claimed key frames.flv", [] { return FlvClaimingKeyFrames(40, 4000000, true); } },
        { "a film's key frames claimed.flv", [] { return FlvClaimingKeyFrames(3, 20000, false); } },
        { "falling packets.flv", [] { return FlvOfPackets(0, 40000, Order::Falling); } },
        { "falling packets behind the opening.flv", [] { return FlvOfPackets(13, 40000, Order::Falling); } },
        { "packets rising twice behind the opening.flv", [] { return FlvOfPackets(13, 40000, Order::RisingTwice); } },
        { "rising packets.flv", [] { return FlvOfPackets(0, 40000, Order::Rising); } },
        { "44 packets a millisecond.flv", [] { return FlvOfPackets(0, 200000, Order::Rising, 44); } },
        { "a packet a millisecond.flv", [] { return FlvOfPackets(0, 200000, Order::Rising, 1); } },
        { "contents rising twice.nsv", [] { return NsvWithContents(40000, Order::RisingTwice); } },
        { "falling contents.nsv", [] { return NsvWithContents(40000, Order::Falling); } },
        { "rising contents.nsv", [] { return NsvWithContents(40000, Order::Rising); } },
        { "programs.ts", [] { return TransportTables(300, 42, false, 188); } },
        { "programs.mp3", [] { return TransportTables(300, 42, false, 188); } },
        { "long tables.ts", [] { return TransportTables(60, 253, false, 188); } },
        { "time coded.m2ts", [] { return TransportTables(300, 42, false, 192); } },
        { "checked.ts", [] { return TransportTables(300, 42, false, 204); } },
        { "services.ts", [] { return TransportTables(300, 92, true, 188); } },
        { "music.ts", [&tone] { return audio_test::ReadFile(tone); } },
        { "music after tables.ts",
            [&tone] { return TransportTables(6, 40, false, 188) + audio_test::ReadFile(tone); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes());
        std::string said;
        ASSERT_NO_FATAL_FAILURE(RenderAndPlayAlone(path, VFW_E_UNKNOWN_FILE_TYPE, &said));
        const std::string begins = "DirectShow: " + path + " is no music file this program plays (";
        const std::string ends = "); it is not played\n";
        const size_t line = said.find(begins);
        EXPECT_TRUE(line != std::string::npos && said.find(ends, line) == said.find('\n', line) - ends.size() + 1
            && said.find("DirectShow: ", line + 1) == std::string::npos && said.find("DirectShow: ") == line)
            << said;
        std::remove(path.c_str());
    }
    // A song replaced by a file of such a format once it was rendered: the
    // opening to play takes the same formats as the check.
    const std::string song = folder + "/song.mp3";
    ASSERT_TRUE(audio_test::WriteEncoded(song, "mp3", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2));
    ASSERT_EQ(Render(song), S_OK);
    audio_test::WriteFile(song, FlvWithKeyFrames(100, Order::Rising));
    testing::internal::CaptureStderr();
    EXPECT_EQ(control->Run(), VFW_E_UNKNOWN_FILE_TYPE);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("DirectShow: " + song + " is no music file this program plays (flv)"), std::string::npos)
        << said;
    // Music of the formats a collection holds plays, also under another name.
    for (const char* format :
        { "mp3", "flac", "wav", "ogg", "adts", "ipod", "matroska", "aiff", "au", "w64", "asf", "caf", "ac3" }) {
        SCOPED_TRACE(format);
        const std::string path = folder + "/music of " + format + ".mp3";
        ASSERT_TRUE(audio_test::WriteEncoded(path, format, audio_test::Tone(1000.0, 0.5, 0.5, 44100, 2), 44100, 2));
        ASSERT_NO_FATAL_FAILURE(RenderAndPlayAlone(path, S_OK));
    }
}

TEST_F(Graph, OnlyTheStreamThatPlaysIsDecoded)
{
    const std::string one = folder + "/one.m4a";
    ASSERT_TRUE(audio_test::WriteEncoded(one, "ipod", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2, "alac"));
    const std::string many = folder + "/many.m4a";
    ASSERT_TRUE(WriteCopiesOfTheStream(one, many, 16));
    std::string bytes = audio_test::ReadFile(many);
    int cookies = 0;
    for (size_t at = bytes.find("alac"); at != std::string::npos; at = bytes.find("alac", at + 4))
        if (bytes.compare(at + 4, 8, std::string("\0\0\0\0\0\0\x10\0", 8)) == 0) {
            bytes.replace(at + 8, 4, std::string("\0\x10\0\0", 4));
            ++cookies;
        }
    ASSERT_EQ(cookies, 16);
    audio_test::WriteFile(many, bytes);

    const long before = audio_test::ResidentMegabytes();
    audio_test::PeakMegabytesSinceLastCall();
    EXPECT_EQ(Render(many), S_OK);
    EXPECT_EQ(control->Run(), S_OK);
    long code = 0;
    EXPECT_TRUE(PullUntilComplete(events, &code));
    control->Stop();
    EXPECT_LT(audio_test::PeakMegabytesSinceLastCall() - before, 48);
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

// A float WAVE may hold any bit pattern: NaN and infinities, as a crafted or
// damaged file has them, went into the mix as they were, and one NaN (or an
// infinity at a muted level, times a gain of 0) made the whole mix NaN, which
// the output turns into silence: every other sound of the show went quiet
// while such a file played. Its samples are taken as DirectSound takes a
// float buffer's: what is not a number is silence, the rest at most full
// scale.
TEST_F(Graph, SamplesThatAreNoNumbersDoNotReachTheMix)
{
    const float odd[] = { std::nanf(""), INFINITY, -INFINITY, 3e38f, -3e38f, 0.25f };
    std::string samples;
    for (int i = 0; i < 44100; ++i)
        for (int c = 0; c < 2; ++c)
            samples.append(reinterpret_cast<const char*>(&odd[(i + c) % 6]), 4);
    std::string fmt;
    const auto put = [&fmt](uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            fmt.push_back(char(v >> (8 * b)));
    };
    put(3, 2); // IEEE float
    put(2, 2);
    put(44100, 4);
    put(44100 * 8, 4);
    put(8, 2);
    put(32, 2);
    const std::string path = folder + "/odd.wav";
    audio_test::WriteFile(
        path, audio_test::Riff("WAVE", audio_test::Chunk("fmt ", fmt) + audio_test::Chunk("data", samples)));
    for (long volume : { 0L, -10000L }) {
        SCOPED_TRACE("volume " + std::to_string(volume));
        IGraphBuilder* graph = NewGraph();
        ASSERT_TRUE(graph);
        IMediaControl* run = nullptr;
        IMediaEvent* done = nullptr;
        IBasicAudio* level = nullptr;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&done));
        graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&level));
        ASSERT_EQ(RenderInto(graph, path), S_OK);
        ASSERT_EQ(level->put_Volume(volume), S_OK);
        ASSERT_EQ(run->Run(), S_OK);
        long code = 0;
        std::vector<float> mix;
        std::vector<float> piece(2 * 441);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (done->WaitForCompletion(0, &code) != S_OK && std::chrono::steady_clock::now() < deadline) {
            Mixer::Instance().Render(piece.data(), 441);
            mix.insert(mix.end(), piece.begin(), piece.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(code, EC_COMPLETE);
        size_t odd = 0, loud = 0;
        for (float v : mix) {
            odd += !std::isfinite(v);
            loud += std::abs(v) > 0.2f;
        }
        EXPECT_EQ(odd, 0u);
        // The numbers play (the largest at full scale), nothing when muted.
        if (volume == 0)
            EXPECT_GT(loud, 40000u) << loud;
        else
            EXPECT_EQ(loud, 0u);
        run->Stop();
        level->Release();
        done->Release();
        run->Release();
        graph->Release();
    }
}

// FFmpeg reports each damaged packet on the standard error: 20 MB of MPEG
// audio frames whose data does not decode made 51,761 lines in one
// rendering, and as many again whenever the file played. The lines stop
// after the first few of the process.
TEST_F(Graph, DamagedPacketsDoNotFloodTheStandardError)
{
    const std::string song = folder + "/song.mp3";
    ASSERT_TRUE(audio_test::WriteEncoded(song, "mp3", audio_test::Noise(0.5, 0.5, 8000, 1, 1), 8000, 1));
    const std::string bytes = audio_test::ReadFile(song);
    size_t head = 0;
    while (head + 4 < bytes.size() && !(uint8_t(bytes[head]) == 0xFF && (uint8_t(bytes[head + 1]) & 0xE0) == 0xE0))
        ++head;
    ASSERT_LT(head + 4, bytes.size());
    // The first frame's header, then bytes that are no MPEG audio data.
    std::string frame = bytes.substr(head, 4);
    for (int i = 0; i < 96; ++i)
        frame.push_back(char(i * 37 + 11));
    std::string damaged;
    while (damaged.size() < (20u << 20))
        damaged += frame;
    audio_test::WriteFile(folder + "/damaged.mp3", damaged);

    const std::string captured = folder + "/stderr.txt";
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int into = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(into, 0);
    dup2(into, STDERR_FILENO);
    close(into);
    for (int round = 0; round < 3; ++round) {
        IGraphBuilder* graph = NewGraph();
        EXPECT_EQ(RenderInto(graph, folder + "/damaged.mp3"), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
        graph->Release();
    }
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    const std::string text = audio_test::ReadFile(captured);
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 101) << text.substr(0, 2000);
}

// Opening a file runs on the caller's thread (the player's frame). Packets
// of 240 bytes that each make the Apple Lossless decoder predict a million
// samples a channel before failing (a second element the stream has no
// channels for) cost 20 ms each: 400 of them in a 97 KB file held the
// rendering call 10.4 s (two steps of 5 s, cut only when FFmpeg next read).
// Opening and checking share one step of 2 s, whose time is looked at
// before each packet.
TEST_F(Graph, OpeningAFileHoldsTheCallerBriefly)
{
    const std::string slow = folder + "/slow.m4a";
    ASSERT_TRUE(audio_test::WriteSlowFailingAlac(slow));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Render(slow), VFW_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * platform::dshow::kCallerStepTime);
}

// Abort, from another thread, ends the rendering or starting under way at
// its next look at the time, and the graph opens nothing after: a player
// that goes need not wait for a file that fails slowly (the whole step,
// 2 s, before).
TEST_F(Graph, AbortCutsTheOpeningUnderWay)
{
    const std::string slow = folder + "/slow.m4a";
    ASSERT_TRUE(audio_test::WriteSlowFailingAlac(slow));
    EXPECT_EQ(builder->ShouldOperationContinue(), S_OK);
    auto rendering = std::async(std::launch::async, [&] { return Render(slow); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(builder->Abort(), S_OK);
    EXPECT_EQ(rendering.get(), E_ABORT);
    EXPECT_EQ(builder->ShouldOperationContinue(), S_FALSE);

    // A graph that rendered its file and is aborted before it runs.
    const std::string song = folder + "/song.flac";
    ASSERT_TRUE(audio_test::WriteEncoded(song, "flac", audio_test::Tone(1000.0, 0.5, 1.0, 44100, 1), 44100, 1));
    IGraphBuilder* other = NewGraph();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(RenderInto(other, song), S_OK);
    IMediaControl* run = nullptr;
    ASSERT_EQ(other->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&run)), S_OK);
    EXPECT_EQ(other->Abort(), S_OK);
    EXPECT_EQ(run->Run(), E_ABORT);
    run->Release();
    other->Release();
}

// A file that plays a moment and then brings packets that each take the
// decoder long to fail opens at once (its first samples decode), and its
// worker spends a whole step of 5 s on them. Stopping the graph (the player
// does so from its frame) waited for that step: 4.5 s. Stopping cuts the
// step under way, and the graph stops in about a packet's time.
TEST_F(Graph, StoppingCutsTheDecodingUnderWay)
{
    const std::string path = folder + "/late.m4a";
    ASSERT_TRUE(audio_test::WriteSlowFailingAlac(path, true));
    ASSERT_EQ(Render(path), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // The worker decodes the 0.2 s at once and goes on into the packets
    // that fail, well within this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, platform::dshow::kStepTime / 4);
    // It plays again from where it was.
    EXPECT_EQ(control->Run(), S_OK);
    EXPECT_EQ(control->Stop(), S_OK);
}

// A decoder's frames may change their channels, rate or depth midway: two
// MP3 files joined into one (a stereo song and a mono one) gave the
// resampler, made for the first frames, mono frames it read as stereo, and
// the decoding thread crashed reading the second plane. Each part plays
// whole at its own level and rate.
TEST_F(Graph, FramesThatChangeTheirFormatMidwayPlay)
{
    struct Part {
        int rate;
        int channels;
    };
    struct Case {
        Part first, second;
    } cases[] = {
        { { 44100, 2 }, { 44100, 1 } },
        { { 44100, 1 }, { 44100, 2 } },
        { { 44100, 1 }, { 22050, 1 } },
        { { 22050, 2 }, { 44100, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first.rate) + "/" + std::to_string(c.first.channels) + " then "
            + std::to_string(c.second.rate) + "/" + std::to_string(c.second.channels));
        std::string joined;
        for (const Part& part : { c.first, c.second, c.first }) {
            const std::string one = folder + "/part.mp3";
            ASSERT_TRUE(audio_test::WriteEncoded(
                one, "mp3", audio_test::Tone(440.0, 0.5, 1.0, part.rate, part.channels), part.rate, part.channels));
            joined += audio_test::ReadFile(one);
        }
        const std::string path = folder + "/joined.mp3";
        audio_test::WriteFile(path, joined);

        PlayingGraph g;
        ASSERT_TRUE(g.run && g.ends && g.at);
        ASSERT_EQ(RenderInto(g.graph, path), S_OK);
        ASSERT_EQ(g.run->Run(), S_OK);
        const std::vector<float> out = PullPlayed(44100 * 29 / 10);
        // A stereo tone at half scale, or a mono one on both sides at -3 dB.
        int second = 0;
        for (const Part& part : { c.first, c.second, c.first }) {
            const double level = part.channels == 2 ? 0.5 / std::sqrt(2.0) : 0.25;
            for (int side = 0; side < 2; ++side)
                EXPECT_NEAR(audio_test::Rms(out, side, size_t(44100 * second + 13230), 17640), level, 0.03)
                    << "second " << second << ", side " << side;
            ++second;
        }
        long code = 0;
        EXPECT_TRUE(PullUntilComplete(g.ends, &code));
        REFTIME played = 0.0;
        EXPECT_EQ(g.at->get_CurrentPosition(&played), S_OK);
        // Each part's encoder delay and padding add some hundredths.
        EXPECT_NEAR(played, 3.0, 0.2);
        g.run->Stop();
    }
}

// A FLAC of `frames` mono frames of 16 samples (a square wave), at rates
// given in tens of hertz in each frame's header: frame i at rates[(i / run) %
// rates.size()].
std::string FlacOfChangingRates(int frames, int run, const std::vector<int>& rates)
{
    const auto crc = [](const std::string& bytes, unsigned width, unsigned poly) {
        const unsigned top = 1u << (width - 1), mask = (top << 1) - 1;
        unsigned c = 0;
        for (unsigned char b : bytes) {
            c ^= unsigned(b) << (width - 8);
            for (int k = 0; k < 8; ++k)
                c = (c & top ? (c << 1) ^ poly : c << 1) & mask;
        }
        return c;
    };
    const int block = 16;
    std::string out = "fLaC";
    out += std::string { char(0x80), 0, 0, 34 }; // the last block: the stream's information
    std::string info { 0, char(block), 0, char(block), 0, 0, 0, 0, 0, 0 };
    const uint64_t packed = (uint64_t(rates[0]) * 10 << 44) | (uint64_t(15) << 36) | uint64_t(frames) * block;
    for (int k = 7; k >= 0; --k)
        info += char(packed >> (8 * k));
    out += info + std::string(16, '\0');
    for (int i = 0; i < frames; ++i) {
        const int tens = rates[size_t(i / run) % rates.size()];
        // Fixed blocks, an 8-bit block size and a 16-bit rate in tens of
        // hertz after the frame's number; mono, 16-bit.
        std::string frame { char(0xFF), char(0xF8), char(0x6E), char(0x08) };
        if (i < 0x80)
            frame += char(i);
        else if (i < 0x800)
            frame += std::string { char(0xC0 | (i >> 6)), char(0x80 | (i & 0x3F)) };
        else
            frame += std::string { char(0xE0 | (i >> 12)), char(0x80 | ((i >> 6) & 0x3F)), char(0x80 | (i & 0x3F)) };
        frame += std::string { char(block - 1), char(tens >> 8), char(tens & 0xFF) };
        frame += char(crc(frame, 8, 0x07));
        frame += char(0x02); // a verbatim subframe
        for (int k = 0; k < block; ++k) {
            const int16_t v = (k / 4) % 2 ? 8000 : -8000;
            frame += std::string { char(uint16_t(v) >> 8), char(v & 0xFF) };
        }
        const unsigned check = crc(frame, 16, 0x8005);
        frame += std::string { char(check >> 8), char(check & 0xFF) };
        out += frame;
    }
    return out;
}

// Each change of a stream's format makes a resampler: a FLAC whose frames
// switch between 655 kHz and 8 kHz every 32 samples made one of a few
// milliseconds for every 4 ms of sound, so that its worker decoded at full
// speed and still slower than the track plays (4 s of sound took 5 s; at two
// rates near 655 kHz, 5 s for 0.1 s of sound). A stream ends once it has
// changed its format more than 16 times and 4 more a second of its sound,
// with a line naming the file; changes a few times a second play whole.
TEST_F(Graph, FramesThatChangeTheirFormatAtEveryFrameEndTheStream)
{
    const struct {
        const char* name;
        int frames, run;
        std::vector<int> rates; // in tens of hertz
        double played; // seconds
        bool refused;
    } cases[] = {
        { "every 2 frames", 4000, 2, { 65534, 800 }, 0.1, true },
        { "every frame near 655 kHz", 4000, 1, { 65534, 65533 }, 0.1, true },
        { "every 0.2 s", 1000, 200, { 800, 1600 }, 3 * 200 * 16 / 8000.0 + 2 * 200 * 16 / 16000.0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/changing.flac";
        audio_test::WriteFile(path, FlacOfChangingRates(c.frames, c.run, c.rates));
        PlayingGraph g;
        ASSERT_TRUE(g.run && g.ends && g.at);
        ASSERT_EQ(RenderInto(g.graph, path), S_OK);
        testing::internal::CaptureStderr();
        ASSERT_EQ(g.run->Run(), S_OK);
        long code = 0;
        EXPECT_TRUE(PullUntilComplete(g.ends, &code));
        const std::string errors = testing::internal::GetCapturedStderr();
        REFTIME played = 0.0;
        EXPECT_EQ(g.at->get_CurrentPosition(&played), S_OK);
        if (c.refused) {
            EXPECT_LT(played, c.played);
        } else {
            EXPECT_NEAR(played, c.played, 0.05);
        }
        EXPECT_EQ(
            errors.find("DirectShow: " + path + " changes its sound's format more than 16 times") != std::string::npos,
            c.refused)
            << errors;
        g.run->Stop();
    }
}

// A Shorten stream of `blocks` blocks of silence (16-bit samples) that
// keeps the means of `means` blocks past, in blocks of `blockSize` samples
// a channel; every field a Rice code: a count of zeros ended by a one, then
// the value's `k` lowest bits.
std::string ShortenOfSilence(int channels, int rate, int blockSize, int means, int blocks)
{
    std::string out;
    int used = 0; // bits of the last byte
    const auto bits = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 0)
                out += '\0';
            out.back() = char(uint8_t(out.back()) | ((value >> i & 1) << (7 - used)));
            used = (used + 1) % 8;
        }
    };
    const auto rice = [&](uint32_t value, int k) {
        for (uint32_t i = 0; i < value >> k; ++i)
            bits(0, 1);
        bits(1, 1);
        bits(value, k);
    };
    // A number of the header: the width of its low bits first.
    const auto number = [&](uint32_t value) {
        const int k = std::max(0, int(std::bit_width(value)) - 1);
        rice(uint32_t(k), 2);
        rice(value, k);
    };
    for (const char c : std::string("ajkg"))
        bits(uint8_t(c), 8);
    bits(2, 8); // the version
    number(5); // signed samples, low byte first
    number(uint32_t(channels));
    number(uint32_t(blockSize));
    number(0); // no prediction of its own
    number(uint32_t(means));
    number(0); // no bytes to skip
    // The file's own WAVE header, verbatim.
    const std::string wave = "RIFF" + LittleEndian(0, 4) + "WAVEfmt " + LittleEndian(16, 4) + LittleEndian(1, 2)
        + LittleEndian(uint64_t(channels), 2) + LittleEndian(uint64_t(rate), 4)
        + LittleEndian(uint64_t(rate) * uint64_t(channels) * 2, 4) + LittleEndian(uint64_t(channels) * 2, 2)
        + LittleEndian(16, 2) + "data" + LittleEndian(0, 4);
    rice(9, 2);
    rice(uint32_t(wave.size()), 5);
    for (const char c : wave)
        rice(uint8_t(c), 8);
    for (int i = 0; i < blocks; ++i)
        rice(8, 2); // a block of zeros
    rice(4, 2); // the end
    return out;
}

// A decoder works as much as the stream's header claims: a Shorten stream
// keeping the means of 32,768 blocks, in blocks of a sample, had it add
// 65,536 numbers a channel for each sample, and a file of 250 KB took 15 s of
// processor time to play its half second. A stream whose decoding takes a
// second longer than its sound plays ends where it is, with a line naming
// the file; the same claims over blocks of music's size play whole.
TEST_F(Graph, StreamsThatDecodeSlowerThanTheyPlayEnd)
{
    const struct {
        const char* name;
        int channels, rate, blockSize, means, blocks;
        bool refused;
    } cases[] = {
        { "means of 32,768 blocks of a sample", 8, 96000, 1, 32768, 400000, true },
        { "means of 32,768 blocks of 65,535 samples", 8, 44100, 65535, 32768, 2 * 8, false },
        { "means of 4 blocks of 256 samples", 2, 44100, 256, 4, 500 * 2, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/silence.shn";
        audio_test::WriteFile(path, ShortenOfSilence(c.channels, c.rate, c.blockSize, c.means, c.blocks));
        PlayingGraph g;
        ASSERT_TRUE(g.run && g.ends && g.at);
        ASSERT_EQ(RenderInto(g.graph, path), S_OK);
        testing::internal::CaptureStderr();
        ASSERT_EQ(g.run->Run(), S_OK);
        long code = 0;
        EXPECT_TRUE(PullUntilComplete(g.ends, &code));
        const std::string errors = testing::internal::GetCapturedStderr();
        REFTIME played = 0.0;
        EXPECT_EQ(g.at->get_CurrentPosition(&played), S_OK);
        const double sound = double(c.blocks / c.channels) * c.blockSize / c.rate;
        if (c.refused) {
            EXPECT_LT(played, sound / 2);
        } else {
            EXPECT_NEAR(played, sound, 0.05);
        }
        EXPECT_EQ(errors.find("DirectShow: " + path + " took ") != std::string::npos, c.refused) << errors;
        g.run->Stop();
    }
}

// An MP4 track whose samples all have one size gives their number in four
// bytes, and FFmpeg builds its index of 24 bytes a sample in one call while
// the file opens: a 60 KB file claiming 10 million samples took 229 MB
// (89 million: 2 GB and 2 s), and a file may hold such a track per
// stream. Each block FFmpeg takes is bounded, and so are a file's streams.
// Every stream's index is built, and kept while the file plays: 16 tracks
// claiming 1.39 million samples each (a 942 KB file) held 509 MB for the
// whole play. A file's streams together index no more than one stream may.
TEST_F(Graph, TablesAFileClaimsAreBounded)
{
    const std::string one = folder + "/one.m4a";
    ASSERT_TRUE(audio_test::WriteEncoded(one, "ipod", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2, "alac"));
    auto put32 = [](std::string& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
    };
    enum class Says { Nothing, StreamsIndexTooMuch, SamplesTakeTooMuch };
    struct Case {
        int streams;
        uint32_t claimedSamples; // 0: the samples the tracks hold
        HRESULT expected;
        Says says;
    } cases[] = {
        { 1, 10000000, VFW_E_UNSUPPORTED_STREAM, Says::SamplesTakeTooMuch }, // no index, which read as no samples
        { 1, 1300000, S_OK, Says::Nothing }, // 31.2 MB of index: 8.4 hours of AAC
        { 4, 600000, S_OK, Says::Nothing }, // 57.6 MB of index
        { 5, 600000, VFW_E_UNSUPPORTED_STREAM, Says::StreamsIndexTooMuch }, // 72 MB
        { 16, 1390000, VFW_E_UNSUPPORTED_STREAM, Says::StreamsIndexTooMuch },
        { 16, 0, S_OK, Says::Nothing },
        { 17, 0, VFW_E_UNKNOWN_FILE_TYPE, Says::Nothing },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.streams) + " streams claiming " + std::to_string(c.claimedSamples));
        const std::string path = folder + "/claiming.m4a";
        ASSERT_TRUE(WriteCopiesOfTheStream(one, path, c.streams));
        std::string bytes = audio_test::ReadFile(path);
        int tracks = 0;
        for (size_t stsc = bytes.find("stsc"); c.claimedSamples && stsc != std::string::npos;
             stsc = bytes.find("stsc", stsc + 4)) {
            // One chunk of all the samples, each of 16 bytes.
            const size_t stsz = bytes.find("stsz", stsc);
            ASSERT_NE(stsz, std::string::npos);
            put32(bytes, stsc + 8, 1);
            put32(bytes, stsc + 12, 1);
            put32(bytes, stsc + 16, c.claimedSamples);
            put32(bytes, stsc + 20, 1);
            put32(bytes, stsz + 8, 16);
            put32(bytes, stsz + 12, c.claimedSamples);
            ++tracks;
        }
        EXPECT_EQ(tracks, c.claimedSamples ? c.streams : 0);
        audio_test::WriteFile(path, bytes);

        const long before = audio_test::ResidentMegabytes();
        audio_test::PeakMegabytesSinceLastCall();
        IGraphBuilder* graph = NewGraph();
        testing::internal::CaptureStderr();
        const HRESULT rendered = RenderInto(graph, path);
        EXPECT_EQ(rendered, c.expected);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("DirectShow: the " + std::to_string(c.streams) + " streams of " + path
                      + " index more than 67108864 bytes; it is not played on\n")
                != std::string::npos,
            c.says == Says::StreamsIndexTooMuch)
            << errors.substr(0, 2000);
        EXPECT_EQ(errors.find("DirectShow: the samples of " + path
                      + " take more than 33554432 bytes to index; it is not played\n")
                != std::string::npos,
            c.says == Says::SamplesTakeTooMuch)
            << errors.substr(0, 2000);
        // The opening builds every stream's index at once, each within the
        // block bound; what plays holds the bound of the file's indexes.
        const long opening = audio_test::PeakMegabytesSinceLastCall() - before;
        EXPECT_LT(opening, c.claimedSamples ? 16 * 32 + 48 : 48);
        IMediaControl* control = nullptr;
        if (rendered == S_OK && graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)) == S_OK) {
            EXPECT_EQ(control->Run(), S_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
#if defined(__SANITIZE_ADDRESS__)
            // The address sanitizer's heap keeps freed blocks, up to 256 MB
            // (the indexes' earlier copies: 160 MB in all seen here).
            EXPECT_LT(audio_test::ResidentMegabytes() - before, 64 + 16 + 256);
#else
            EXPECT_LT(audio_test::ResidentMegabytes() - before, 64 + 16); // the bound of a file's indexes
#endif
            control->Stop();
            control->Release();
        }
        graph->Release();
    }
}

// A Matroska file of one 16-bit mono track of `blocks` blocks of one sample
// each, its rate given as `rate`.
std::string MatroskaOfOneSampleBlocks(double rate, int blocks)
{
    const auto uint = [](uint8_t v) { return std::string(1, char(v)); };
    const std::string header
        = Ebml(0x1A45DFA3, Ebml(0x4282, "matroska") + Ebml(0x4287, uint(4)) + Ebml(0x4285, uint(2)));
    const std::string info = Ebml(0x1549A966, Ebml(0x2AD7B1, std::string("\x0f\x42\x40", 3)));
    uint64_t rateBits = 0;
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    const std::string tracks = Ebml(0x1654AE6B,
        Ebml(0xAE,
            Ebml(0xD7, uint(1)) + Ebml(0x73C5, uint(1)) + Ebml(0x83, uint(2)) + Ebml(0x86, "A_PCM/INT/LIT")
                + Ebml(0xE1, Ebml(0xB5, EbmlUint(rateBits)) + Ebml(0x9F, uint(1)) + Ebml(0x6264, uint(16)))));
    // Clusters of 20,000 blocks, 453 ms apart at 44.1 kHz.
    std::string clusters;
    for (int first = 0; first < blocks; first += 20000) {
        std::string body = Ebml(0xE7, EbmlUint(uint64_t(first / 20000) * 453));
        for (int i = first; i < std::min(blocks, first + 20000); ++i) {
            const int at = (i - first) / 44;
            body += Ebml(0xA3,
                std::string { '\x81', char(at >> 8), char(at & 0xFF), '\x80', char(i * 97), char(i * 7 & 0x3F) });
        }
        clusters += Ebml(0x1F43B675, body);
    }
    return header + Ebml(0x18538067, info + tracks + clusters);
}

// Finding a file's streams keeps every packet it looks at until it knows
// them: a Matroska track of one-sample blocks whose rate is given as 0,
// which no decoding finds, had 100,000 blocks (a 1.5 MB file) kept, 55 MB
// and half a second before the look ended. A file that brings that look
// more packets than music has is refused, naming it; the same blocks at a
// rate play.
TEST_F(Graph, FilesOfTinyPacketsAreRefused)
{
    for (const double rate : { 0.0, 44100.0 }) {
        SCOPED_TRACE(rate);
        const bool refused = rate == 0.0;
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying("one-sample blocks.mka", MatroskaOfOneSampleBlocks(rate, 100000),
            refused ? VFW_E_UNKNOWN_FILE_TYPE : S_OK, "",
            " brings more packets to its first look than music does; it is not played", refused));
    }
}

// The bytes of an MP4 whose sound comes before its header with `boxes` put
// at the head of its first track's sample table, the boxes around them
// grown to hold them; empty when it has no such table.
std::string WithSampleTableBoxes(std::string bytes, const std::string& boxes)
{
    const auto sizeAt = [&bytes](size_t at) {
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | uint8_t(bytes[at + size_t(i)]);
        return size;
    };
    size_t begin = 0, end = bytes.size();
    for (const char* type : { "moov", "trak", "mdia", "minf", "stbl" }) {
        size_t at = begin;
        while (at + 8 <= end && bytes.compare(at + 4, 4, type) != 0 && sizeAt(at) >= 8)
            at += sizeAt(at);
        if (at + 8 > end || sizeAt(at) < 8)
            return {};
        const std::string grown = BigEndian(sizeAt(at) + boxes.size(), 4);
        end = at + sizeAt(at);
        bytes.replace(at, 4, grown);
        begin = at + 8;
    }
    return bytes.insert(begin, boxes);
}

// An encrypted MP4 track's samples each have an entry of how they are
// encrypted, which FFmpeg makes as the file opens, as many as its `senc`
// box claims: an entry without an IV or subsamples of its own takes no
// bytes, and a file of 2.6 KB claiming 4 million held the opening 8.5 s
// and 1.9 GB in one call. The graph plays no encrypted sound (it has no
// key): such a file is refused at once, naming it; the file without the
// boxes plays.
TEST_F(Graph, EncryptedMp4sAreRefused)
{
    const std::string one = folder + "/one.m4a";
    ASSERT_TRUE(audio_test::WriteEncoded(one, "ipod", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2, "alac"));
    const std::string plain = audio_test::ReadFile(one);
    const auto full = [](const char* type, const std::string& body) {
        return BigEndian(12 + body.size(), 4) + type + std::string(4, '\0') + body;
    };
    // The track's encryption: no IV of each sample's own, the key's id.
    const std::string tenc = full("tenc", std::string(4, '\0') + std::string(16, 'K'));
    for (const uint32_t entries : { 4000000u, 16u }) {
        SCOPED_TRACE(entries);
        const std::string bytes = WithSampleTableBoxes(plain, tenc + full("senc", BigEndian(entries, 4)));
        ASSERT_FALSE(bytes.empty());
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying(
            "encrypted.m4a", bytes, VFW_E_UNSUPPORTED_STREAM, "", " is encrypted; it is not played", true));
    }
    ASSERT_NO_FATAL_FAILURE(PlayAloneSaying("plain.m4a", plain, S_OK, "", " is encrypted", false));
}

// An MP4 of half a second of 16-bit mono PCM whose sound names a text track
// of `chapters` samples of two bytes as its chapters, the samples one after
// another behind the sound.
std::string Mp4WithChapters(uint32_t chapters)
{
    const auto be = [](uint64_t v, int bytes) {
        std::string out;
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out.push_back(char(shift < 64 ? (v >> shift) & 0xFF : 0));
        return out;
    };
    const auto box = [&be](const char* type, const std::string& body) { return be(8 + body.size(), 4) + type + body; };
    const auto full
        = [&box](const char* type, const std::string& body) { return box(type, std::string(4, '\0') + body); };
    const std::string matrix = be(0x10000, 4) + be(0, 12) + be(0x10000, 4) + be(0, 12) + be(0x40000000, 4);
    const auto tkhd = [&](uint32_t id) {
        std::string body = be(3, 4) + be(0, 8) + be(id, 4) + be(0, 4) + be(500, 4) + be(0, 8) + be(0, 4) + be(0x100, 2)
            + be(0, 2) + matrix + be(0, 8);
        return box("tkhd", body);
    };
    const auto mdhd = [&](uint32_t scale, uint32_t length) {
        return full("mdhd", be(0, 8) + be(scale, 4) + be(length, 4) + be(0x55C4, 2) + be(0, 2));
    };
    const auto hdlr = [&](const char* type) { return full("hdlr", be(0, 4) + type + std::string(13, '\0')); };
    const std::string dinf = box("dinf", full("dref", be(1, 4) + box("url ", be(1, 4))));
    // One chunk of `count` samples of `size` bytes, each lasting 1.
    const auto stbl = [&](const std::string& entry, uint32_t count, uint32_t size, uint32_t at) {
        return box("stbl",
            full("stsd", be(1, 4) + entry) + full("stts", be(1, 4) + be(count, 4) + be(1, 4))
                + full("stsc", be(1, 4) + be(1, 4) + be(count, 4) + be(1, 4)) + full("stsz", be(size, 4) + be(count, 4))
                + full("stco", be(1, 4) + be(at, 4)));
    };
    constexpr uint32_t kRate = 44100, kFrames = kRate / 2;
    std::string sound;
    for (uint32_t i = 0; i < kFrames; ++i)
        sound += be(uint16_t(8000.0 * std::sin(i * 0.0627)), 2);
    const std::string ftyp = box("ftyp", std::string("isom") + be(512, 4) + "isomiso2");
    const std::string mdat = box("mdat", sound + std::string(2 * size_t(chapters), '\0'));
    const uint32_t soundAt = uint32_t(ftyp.size() + 8);
    const std::string sowt = box("sowt",
        std::string(6, '\0') + be(1, 2) + be(0, 8) + be(1, 2) + be(16, 2) + be(0, 4) + be(uint64_t(kRate) << 16, 4));
    const std::string soundTrack = box("trak",
        tkhd(1) + box("tref", box("chap", be(2, 4)))
            + box("mdia",
                mdhd(kRate, kFrames) + hdlr("soun")
                    + box("minf", full("smhd", be(0, 4)) + dinf + stbl(sowt, kFrames, 2, soundAt))));
    const std::string text = box("text", std::string(6, '\0') + be(1, 2) + std::string(43, '\0'));
    const std::string textTrack = box("trak",
        tkhd(2)
            + box("mdia",
                mdhd(1000, chapters) + hdlr("text")
                    + box("minf", full("gmhd", "") + dinf + stbl(text, chapters, 2, soundAt + 2 * kFrames))));
    const std::string mvhd = full("mvhd",
        be(0, 8) + be(1000, 4) + be(500, 4) + be(0x10000, 4) + be(0x100, 2) + std::string(10, '\0') + matrix
            + std::string(24, '\0') + be(3, 4));
    return ftyp + mdat + box("moov", mvhd + soundTrack + textTrack);
}

// The graph plays sound and has no use for chapters, and FFmpeg makes every
// sample of an MP4's chapter track a chapter with a list of its own while
// the file opens: 1.3 million samples of two bytes (2.6 MB) made as many
// chapters, 313 MB and 2.4 s on the caller, and the opening was cut. An
// MP4's chapters are not read.
TEST_F(Graph, AnMp4sChaptersAreNotRead)
{
    for (const uint32_t chapters : { 1000u, 1300000u }) {
        SCOPED_TRACE(std::to_string(chapters) + " chapters");
        const std::string path = folder + "/chapters.m4a";
        audio_test::WriteFile(path, Mp4WithChapters(chapters));
        // Within 48 MB: the chapter track's index stays (31 MB for 1.3
        // million samples).
        ASSERT_NO_FATAL_FAILURE(RenderAndPlayAlone(path, S_OK));
    }
}

// A fragmented MP4 of `tracks` tracks of 16-bit stereo PCM: a first fragment
// of a second of sound on each, then three that claim `claimed` samples a
// track in a few bytes. With a segment index over the file, the fragments
// after the first are read only as reading reaches them.
std::string FragmentedMp4(int tracks, uint32_t claimed, bool segmentIndex)
{
    auto be = [](uint64_t value, int bytes) {
        std::string s;
        for (int i = bytes - 1; i >= 0; --i)
            s += char(value >> (8 * i));
        return s;
    };
    auto box = [&](const char* type, const std::string& payload) { return be(8 + payload.size(), 4) + type + payload; };
    auto full = [&](const char* type, uint32_t versionAndFlags, const std::string& payload) {
        return box(type, be(versionAndFlags, 4) + payload);
    };
    const std::string matrix
        = be(0x10000, 4) + std::string(12, '\0') + be(0x10000, 4) + std::string(12, '\0') + be(0x40000000, 4);
    std::string moov = full("mvhd", 0,
        std::string(8, '\0') + be(1000, 4) + be(0, 4) + be(0x10000, 4) + be(0x100, 2) + std::string(10, '\0') + matrix
            + std::string(24, '\0') + be(uint32_t(tracks) + 1, 4));
    std::string trex;
    for (int t = 1; t <= tracks; ++t) {
        const std::string entry = box("sowt",
            std::string(6, '\0') + be(1, 2) + std::string(8, '\0') + be(2, 2) + be(16, 2) + be(0, 4)
                + be(44100u << 16, 4));
        const std::string stbl = box("stbl",
            full("stsd", 0, be(1, 4) + entry) + full("stts", 0, be(0, 4)) + full("stsc", 0, be(0, 4))
                + full("stsz", 0, be(0, 8)) + full("stco", 0, be(0, 4)));
        const std::string minf = box(
            "minf", full("smhd", 0, be(0, 4)) + box("dinf", full("dref", 0, be(1, 4) + full("url ", 1, ""))) + stbl);
        const std::string mdia = box("mdia",
            full("mdhd", 0, std::string(8, '\0') + be(44100, 4) + be(0, 4) + be(0x55c4, 2) + be(0, 2))
                + full("hdlr", 0, be(0, 4) + "soun" + std::string(12, '\0') + "snd" + std::string(1, '\0')) + minf);
        moov += box("trak",
            full("tkhd", 7,
                std::string(8, '\0') + be(uint32_t(t), 4) + std::string(12, '\0') + be(0, 4) + be(0x100, 2) + be(0, 2)
                    + matrix + be(0, 8))
                + mdia);
        trex += full("trex", 0, be(uint32_t(t), 4) + be(1, 4) + be(1, 4) + be(4, 4) + be(0, 4));
    }
    moov = box("moov", moov + box("mvex", trex));
    // Each fragment's samples lie in it, from its start on.
    auto fragment = [&](uint32_t sequence, uint32_t samples, const std::string& data) {
        std::string trafs;
        for (int t = 1; t <= tracks; ++t)
            trafs
                += box("traf", full("tfhd", 0x020000, be(uint32_t(t), 4)) + full("trun", 1, be(samples, 4) + be(0, 4)));
        return box("moof", full("mfhd", 0, be(sequence, 4)) + trafs) + box("mdat", data);
    };
    std::vector<std::string> fragments { fragment(1, 44100, std::string(4 * 44100, '\x11')) };
    for (uint32_t sequence = 2; sequence <= 4; ++sequence)
        fragments.push_back(fragment(sequence, claimed, std::string(64, '\0')));
    std::string file = box("ftyp", std::string("isom") + be(512, 4) + "isomiso6") + moov;
    if (segmentIndex) {
        std::string references;
        for (const std::string& f : fragments)
            references += be(f.size(), 4) + be(44100, 4) + be(0x90000000, 4);
        file += full("sidx", 0, be(1, 4) + be(44100, 4) + be(0, 8) + be(0, 2) + be(fragments.size(), 2) + references);
    }
    for (const std::string& f : fragments)
        file += f;
    return file;
}

// A fragmented file's indexes grow as its fragments are read: at the
// opening, or, with a segment index, as reading reaches them. Sixteen
// tracks whose later fragments claim a million samples each held 556 MB
// for the whole play of a 180 KB file that opened with a segment index.
// One track whose fragments grow its index past a block fails to read the
// fragment, which the demuxer gives as a failed opening or the stream's
// end: a file of 1.5 million samples was passed over, or ended two thirds of
// the way in, without a word.
TEST_F(Graph, FragmentIndexesAreBoundedAsTheyAreRead)
{
    enum class Says { Nothing, StreamsIndexTooMuch, TakesMoreToOpen, SamplesTakeTooMuch, TooManyPackets };
    struct Case {
        int tracks;
        uint32_t claimedSamples;
        bool segmentIndex;
        HRESULT expected;
        Says says;
    } cases[] = {
        { 1, 1000, false, S_OK, Says::Nothing }, // every fragment read at the opening
        { 1, 1000, true, S_OK, Says::Nothing }, // fragments read as play reaches them
        { 16, 400000, false, VFW_E_UNSUPPORTED_STREAM, Says::StreamsIndexTooMuch },
        // Its first fragments bring the first look 705,600 packets of a
        // sample too: refused for them, its indexes said or not by then.
        { 16, 1000000, true, VFW_E_UNKNOWN_FILE_TYPE, Says::TooManyPackets },
        { 1, 500000, false, VFW_E_UNKNOWN_FILE_TYPE, Says::TakesMoreToOpen },
        { 1, 500000, true, S_OK, Says::SamplesTakeTooMuch }, // while it plays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tracks) + " tracks claiming " + std::to_string(c.claimedSamples)
            + (c.segmentIndex ? " with a segment index" : ""));
        const std::string path = folder + "/fragments.mp4";
        audio_test::WriteFile(path, FragmentedMp4(c.tracks, c.claimedSamples, c.segmentIndex));
        const long before = audio_test::ResidentMegabytes();
        IGraphBuilder* graph = NewGraph();
        testing::internal::CaptureStderr();
        const HRESULT rendered = RenderInto(graph, path);
        // On a busy machine a refused opening may reach the step's time
        // before its bound: refused all the same.
        const bool cutByTime = c.expected != S_OK && rendered == VFW_E_TIMEOUT;
        if (!cutByTime) {
            EXPECT_EQ(rendered, c.expected);
        }
        IMediaControl* control = nullptr;
        if (rendered == S_OK && graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)) == S_OK) {
            EXPECT_EQ(control->Run(), S_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
#if defined(__SANITIZE_ADDRESS__)
            // The address sanitizer's heap keeps freed blocks a while (52 MB
            // seen for one small track); the indexes took some 550 MB.
            EXPECT_LT(audio_test::ResidentMegabytes() - before, 192);
#else
            EXPECT_LT(audio_test::ResidentMegabytes() - before, 48);
#endif
            // Played to its end (the mix is pulled by hand here).
            IMediaEvent* ends = nullptr;
            ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&ends)), S_OK);
            long code = 0;
            EXPECT_TRUE(PullUntilComplete(ends, &code));
            ends->Release();
            control->Stop();
            control->Release();
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        const std::pair<Says, std::string> lines[] = {
            { Says::StreamsIndexTooMuch,
                "DirectShow: the " + std::to_string(c.tracks) + " streams of " + path
                    + " index more than 67108864 bytes; it is not played on\n" },
            { Says::TakesMoreToOpen,
                "DirectShow: " + path
                    + " takes more to open than a music file may (more than 16 streams, or a block of more than "
                      "33554432 bytes); it is not played\n" },
            { Says::SamplesTakeTooMuch,
                "DirectShow: the samples of " + path
                    + " take more than 33554432 bytes to index; it is not played on\n" },
            { Says::TooManyPackets,
                "DirectShow: " + path + " brings more packets to its first look than music does; it is not played\n" },
        };
        // On a slow machine (the address sanitizer's) the fragments read
        // while it plays may pass the time the decoding may take before
        // they pass their bound: ended all the same.
        const bool cutWhilePlaying = rendered == S_OK
            && errors.find("DirectShow: " + path + " took ") != std::string::npos
            && errors.find("; the rest is not played\n") != std::string::npos;
        for (const auto& [says, line] : lines) {
            if (!cutByTime && !cutWhilePlaying
                && !(c.says == Says::TooManyPackets && says == Says::StreamsIndexTooMuch)) {
                EXPECT_EQ(errors.find(line) != std::string::npos, c.says == says) << line << errors.substr(0, 2000);
            }
        }
        graph->Release();
    }
}

// `piece` `count` times over.
std::string Repeated(const std::string& piece, size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// FFmpeg's WAVE reader asks for the file's size at every chunk it passes:
// a WAVE file of a million empty chunks (8 MB) before its sound took as many
// looks at the file, held the opening its 2 s and was refused. The size is
// looked at once a step; the file opens in some hundredths and plays.
TEST_F(Graph, ChunksInFrontOfTheSoundAreWalkedWithoutALookAtTheFileEach)
{
    const std::string wave = audio_test::WaveFile(audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2);
    ASSERT_EQ(wave.compare(8, 4, "WAVE"), 0);
    const std::string path = folder + "/chunks.wav";
    const std::string body = "WAVE" + Repeated(std::string("junk\0\0\0\0", 8), 1000000) + wave.substr(12);
    audio_test::WriteFile(path, "RIFF" + LittleEndian(body.size(), 4) + body);
    ASSERT_NO_FATAL_FAILURE(RenderAndPlayAlone(path, S_OK));
}

// An MP4 opens with all its top boxes read, and FFmpeg keeps an entry for
// each fragment a `moof` box begins or a segment index names, with a record
// for every stream in each, while the file plays: 400,000 references in a
// file of sixteen tracks (4.8 MB) held 366 MB. FFmpeg reads those boxes
// wherever they lie, not only at the top: 500,000 empty `moof` boxes in a
// `udta` box (4.2 MB) held 470 MB, and in a compressed header (`cmov`) a
// file of 66 KB held 816 MB after 8 s in one call. Each picture of a cover
// is a stream too: one track with fifteen pictures and 262,000 fragments
// (2.2 MB) held 235 MB. A file whose fragments times its streams pass what
// music holds is refused at once, naming it; one of some fragments plays.
TEST_F(Graph, Mp4FragmentsPastWhatMusicHoldsAreRefused)
{
    const std::string one = folder + "/one.m4a";
    ASSERT_TRUE(audio_test::WriteEncoded(one, "ipod", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2, "alac"));
    const auto box
        = [](const char* type, const std::string& body) { return BigEndian(8 + body.size(), 4) + type + body; };
    // Segment indexes of the first track naming `references` fragments of a
    // byte each, 65,535 an index.
    const auto indexes = [&box](uint32_t references) {
        std::string out;
        while (references > 0) {
            const uint32_t count = std::min(references, 65535u);
            references -= count;
            std::string body = std::string(4, '\0') + BigEndian(1, 4) + BigEndian(44100, 4) + BigEndian(0, 8)
                + BigEndian(0, 2) + BigEndian(count, 2);
            for (uint32_t i = 0; i < count; ++i)
                body += BigEndian(1, 4) + BigEndian(1, 4) + BigEndian(0, 4);
            out += box("sidx", body);
        }
        return out;
    };
    const std::string emptyFragment = box("moof", "");
    std::string fragments;
    for (int i = 0; i < 300000; ++i)
        fragments += emptyFragment;
    // The same fragments in a compressed header: its bytes unpacked.
    const auto compressed = [&] {
        // The zlib stream's check (Adler-32) of the unpacked bytes.
        uint32_t low = 1, high = 0;
        for (const char c : fragments) {
            low = (low + uint8_t(c)) % 65521;
            high = (high + low) % 65521;
        }
        const std::string zlib = std::string("\x78\x01", 2) + DeflatedRepeats(emptyFragment, uint32_t(fragments.size()))
            + BigEndian(high << 16 | low, 4);
        return box("cmov", box("dcom", "zlib") + box("cmvd", BigEndian(fragments.size(), 4) + zlib));
    };
    // A picture's bytes may spell box types, which name nothing there.
    const std::string spelling = "sidx" + std::string(22, '\xff') + "cmvd" + BigEndian(0x7fffffff, 4) + "trakmoof";
    std::string lyrics;
    for (int i = 0; i < 2000; ++i)
        lyrics += "the moof and trak of a sidx, the cmvd of a covr and a trak, oh\n";
    const auto cover = [&box](int pictures, const std::string& bytes = std::string(16, '\0')) {
        std::string data;
        for (int i = 0; i < pictures; ++i)
            data += box("data", BigEndian(13, 4) + BigEndian(0, 4) + "\xff\xd8\xff\xe0" + bytes);
        return box("udta",
            box("meta",
                BigEndian(0, 4) + box("hdlr", BigEndian(0, 8) + "mdirappl" + std::string(9, '\0'))
                    + box("ilst", box("covr", data))));
    };
    const struct {
        const char* what;
        int tracks;
        std::string behind;
        HRESULT rendered;
    } cases[] = {
        { "16 tracks, 400,000 references", 16, indexes(400000), VFW_E_UNKNOWN_FILE_TYPE },
        { "a track, 400,000 references", 1, indexes(400000), VFW_E_UNKNOWN_FILE_TYPE },
        { "16 tracks, 1,000 references", 16, indexes(1000), S_OK },
        { "a track, 200,000 references", 1, indexes(200000), S_OK },
        { "16 tracks, 300,000 fragments in a udta box", 16, box("udta", fragments), VFW_E_UNKNOWN_FILE_TYPE },
        { "16 tracks, 300,000 fragments in a compressed header", 16, box("udta", compressed()),
            VFW_E_UNKNOWN_FILE_TYPE },
        { "a track and 15 pictures, 200,000 references", 1, cover(15) + indexes(200000), VFW_E_UNKNOWN_FILE_TYPE },
        { "a track and a picture, 100,000 references", 1, cover(1) + indexes(100000), S_OK },
        { "a track and a picture spelling box types, 1,000 references", 1, cover(1, spelling) + indexes(1000),
            S_OK },
        // Nor do a text's: lyrics that spell every type FFmpeg counts.
        { "a track with lyrics spelling box types, 1,000 references", 1,
            box("udta",
                box("meta",
                    BigEndian(0, 4) + box("hdlr", BigEndian(0, 8) + "mdirappl" + std::string(9, '\0'))
                        + box("ilst",
                            box("\xa9lyr", box("data", BigEndian(1, 4) + BigEndian(0, 4) + lyrics)))))
                + indexes(1000),
            S_OK },
        // The bytes of a box FFmpeg reads as text may spell a cover too:
        // the boxes behind it are read all the same.
        { "15 tracks, 300,000 fragments in a udta box behind a text spelling a cover", 15,
            box("udta", box("name", BigEndian(0x7fffffff, 4) + "covr") + fragments), VFW_E_UNKNOWN_FILE_TYPE },
        // Sample descriptions that spell a segment index or a compressed
        // header every four bytes, 20 MB of them: their fields are numbers
        // of the bytes looked through, not reads of their own.
        { "a track, sample descriptions spelling segment indexes", 1, box("udta", box("stsd", Repeated("sidx", 5000000))),
            VFW_E_UNKNOWN_FILE_TYPE },
        { "a track, sample descriptions spelling compressed headers", 1,
            box("udta", box("stsd", Repeated("cmvd", 5000000))), VFW_E_UNKNOWN_FILE_TYPE },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tracks = folder + "/tracks.m4a";
        ASSERT_TRUE(WriteCopiesOfTheStream(one, tracks, c.tracks));
        const uint64_t reads = audio_test::ReadCallsOfThisProcess();
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying("fragments.m4a", audio_test::ReadFile(tracks) + c.behind, c.rendered,
            "the fragments of ", " are more than music holds; it is not played", c.rendered != S_OK));
        EXPECT_LT(audio_test::ReadCallsOfThisProcess() - reads, 20000u);
    }
    // A file with no `moov` has FFmpeg read a padding box (`free`) that
    // holds a header as its `moov`: sixteen tracks and the fragments in one.
    const std::string tracks = folder + "/tracks.m4a";
    ASSERT_TRUE(WriteCopiesOfTheStream(one, tracks, 16));
    std::string bytes = audio_test::ReadFile(tracks);
    const size_t moov = bytes.find("moov");
    ASSERT_NE(moov, std::string::npos);
    uint64_t moovSize = 0;
    for (size_t i = moov - 4; i < moov; ++i)
        moovSize = moovSize << 8 | uint8_t(bytes[i]);
    ASSERT_EQ(moov - 4 + moovSize, bytes.size()) << "the header comes last";
    bytes = bytes.substr(0, moov - 4) + box("free", bytes.substr(moov + 4) + fragments);
    ASSERT_NO_FATAL_FAILURE(PlayAloneSaying("fragments.m4a", bytes, VFW_E_UNKNOWN_FILE_TYPE, "the fragments of ",
        " are more than music holds; it is not played", true));
}

// Some formats name other files to read: a play list of segments (HLS, which
// FFmpeg takes from a file named .m3u8) and a concatenation script. FFmpeg
// opened what they named itself, past the checks a music file passes: a
// FIFO named in them blocked the rendering call for good (the player's
// frame), and an address would reach out to the network. A music file is
// read alone: such files are refused, and the FIFO is never opened (a
// writer that looks for a reader would have let a blocked opening go).
TEST_F(Graph, AFileDoesNotOpenTheFilesItNames)
{
    ASSERT_TRUE(
        audio_test::WriteEncoded(folder + "/song.mp3", "mp3", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2));
    const std::string fifo = folder + "/fifo.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done { false }, fifoOpened { false };
    std::thread writer([&] {
        while (!done) {
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                fifoOpened = true;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        { "concat.mp3", "ffconcat version 1.0\nfile ", "\n" },
        { "segments.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n", "\n#EXT-X-ENDLIST\n" },
    };
    for (const Case& c : cases)
        for (const char* named : { "song.mp3", "fifo.mp3" }) {
            SCOPED_TRACE(std::string(c.name) + " naming " + named);
            audio_test::WriteFile(folder + "/" + c.name, std::string(c.before) + named + c.after);
            IGraphBuilder* graph = NewGraph();
            EXPECT_EQ(RenderInto(graph, folder + "/" + c.name), VFW_E_UNKNOWN_FILE_TYPE);
            graph->Release();
        }
    done = true;
    writer.join();
    EXPECT_FALSE(fifoOpened);
}

} // namespace

// A real AAC track's edit list has FFmpeg build its index again entry by
// entry, the block growing a sixteenth at a time, and the growth that would
// pass the block bound fails: a track of 1.3 to 1.4 million samples (8.4 to
// 9 hours of AAC) kept an index of its first 1,304,676 and ended there, at
// 94% of a track of 1.39 million, without a word. Such a track is refused
// naming its file, as a longer one is; a shorter one plays whole.
TEST_F(Graph, ATrackTooLongToIndexIsRefusedNotCut)
{
    const std::string one = folder + "/one.m4a";
    ASSERT_TRUE(audio_test::WriteEncoded(one, "ipod", audio_test::Tone(440.0, 0.5, 0.5, 44100, 2), 44100, 2, "alac"));
    auto put32 = [](std::string& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
    };
    const struct {
        uint32_t samples;
        HRESULT expected;
    } cases[] = {
        { 1200000, S_OK }, // 7.8 hours of AAC
        { 1300000, S_OK }, // 8.4 hours
        { 1320000, VFW_E_UNSUPPORTED_STREAM }, // its index cut at 99%
        { 1390000, VFW_E_UNSUPPORTED_STREAM }, // at 94%
        { 1400000, VFW_E_UNSUPPORTED_STREAM }, // no index at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples");
        const std::string path = folder + "/long.m4a";
        ASSERT_TRUE(WriteCopiesOfTheStream(one, path, 1));
        std::string bytes = audio_test::ReadFile(path);
        // One chunk of all the samples, each of 16 bytes and 4,096 samples
        // of sound, all within the edit.
        const size_t stts = bytes.find("stts"), stsc = bytes.find("stsc"), stsz = bytes.find("stsz"),
                     elst = bytes.find("elst");
        ASSERT_NE(stts, std::string::npos);
        ASSERT_NE(stsc, std::string::npos);
        ASSERT_NE(stsz, std::string::npos);
        ASSERT_NE(elst, std::string::npos);
        put32(bytes, stts + 8, 1);
        put32(bytes, stts + 12, c.samples);
        put32(bytes, stts + 16, 4096);
        put32(bytes, stsc + 8, 1);
        put32(bytes, stsc + 12, 1);
        put32(bytes, stsc + 16, c.samples);
        put32(bytes, stsc + 20, 1);
        put32(bytes, stsz + 8, 16);
        put32(bytes, stsz + 12, c.samples);
        put32(bytes, elst + 12, uint32_t(double(c.samples) * 4096 / 44100 * 1000)); // in the movie's milliseconds
        audio_test::WriteFile(path, bytes);

        // The opening is one step of the caller's, cut off after its time on
        // the clock: with more test processes than processors, this thread
        // may wait out the step with little of its work done. An opening
        // cut off having worked less than half the step is tried again, for
        // some minutes while the machine stays that busy.
        IGraphBuilder* graph = nullptr;
        HRESULT rendered = E_FAIL;
        std::string errors;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (std::chrono::steady_clock::now() < deadline) {
            if (graph)
                graph->Release();
            graph = NewGraph();
            const double before = ThreadSeconds();
            testing::internal::CaptureStderr();
            rendered = RenderInto(graph, path);
            errors = testing::internal::GetCapturedStderr();
            const double worked = ThreadSeconds() - before;
            if (rendered != VFW_E_TIMEOUT
                || worked >= std::chrono::duration<double>(platform::dshow::kCallerStepTime).count() / 2)
                break;
        }
        EXPECT_EQ(rendered, c.expected);
        EXPECT_EQ(errors.find("DirectShow: the samples of " + path
                      + " take more than 33554432 bytes to index; it is not played\n")
                != std::string::npos,
            c.expected != S_OK)
            << errors.substr(0, 2000);
        graph->Release();
    }
}

// The commonest music file: AAC in MP4, whose edit list trims the encoder's
// priming samples and has FFmpeg build the track's index again. The bounds
// on a track's index leave it be: it renders without a word, its length is
// the sound's, and it plays to its end.
TEST_F(Graph, AnAacTrackTrimmedByItsEditListPlaysWhole)
{
    const std::string path = folder + "/song.m4a";
    ASSERT_TRUE(audio_test::WriteEncoded(path, "ipod", audio_test::Tone(440.0, 0.5, 3.0, 44100, 2), 44100, 2, "aac"));
    const std::string bytes = audio_test::ReadFile(path);
    const size_t elst = bytes.find("elst");
    ASSERT_NE(elst, std::string::npos);
    // One edit, starting past the priming samples.
    EXPECT_EQ(bytes.substr(elst + 4, 8), std::string("\0\0\0\0\0\0\0\x01", 8));
    EXPECT_EQ(bytes.substr(elst + 16, 4), std::string("\0\0\x04\0", 4));
    testing::internal::CaptureStderr();
    ASSERT_EQ(Render(path), S_OK);
    REFTIME duration = 0.0;
    ASSERT_EQ(position->get_Duration(&duration), S_OK);
    EXPECT_NEAR(duration, 3.0, 0.03);
    ASSERT_EQ(control->Run(), S_OK);
    long code = 0;
    EXPECT_TRUE(PullUntilComplete(events, &code));
    REFTIME played = 0.0;
    ASSERT_EQ(position->get_CurrentPosition(&played), S_OK);
    // All of it, and the last frame's padding (about 19 ms) at most.
    EXPECT_NEAR(played, 3.0, 0.03);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("DirectShow:"), std::string::npos);
}

// The ID3v2 tag `tag` (of version 4, no flags) as version `version` with
// `flags`, `frames` put in front of its own.
std::string Id3Retagged(const std::string& tag, char version, char flags, const std::string& frames)
{
    const std::string body = frames + tag.substr(10);
    std::string head = std::string("ID3", 3) + version + '\0' + flags;
    for (int i = 3; i >= 0; --i)
        head += char((body.size() >> (7 * i)) & 0x7F);
    return head + body;
}

// The checks before a file opens count the frames of the ID3v2 tags it
// begins with as FFmpeg reads them. They read differently in three ways,
// and a tag of 500,000 chapter frames (14 MB) that FFmpeg made chapters of
// held the caller 2.1-2.5 s and 300-460 MB before the opening was cut (or
// opened, the chapters held while it played): a footer flagged in a tag
// before version 4 (FFmpeg reads the next tag right behind the body, the
// checks looked ten bytes on), a tag flagged unsynchronised before version
// 4 (FFmpeg walks its frames as they lie, the checks took the zeros out
// first and lost their place at a frame holding them), and a frame whose id
// is of other letters (FFmpeg passes over it, the checks stopped). Each is
// refused now, naming the file; music's tags so written, and padding, play.
TEST_F(Graph, Id3TagsAreWalkedAsFFmpegWalksThem)
{
    const std::string mp3 = EncodedTone("tone.mp3", "mp3");
    ASSERT_FALSE(mp3.empty());
    size_t audio = 0;
    if (mp3.compare(0, 3, "ID3") == 0)
        audio = 10 + (size_t(mp3[6] & 0x7F) << 21 | size_t(mp3[7] & 0x7F) << 14 | size_t(mp3[8] & 0x7F) << 7
            | size_t(mp3[9] & 0x7F));
    const std::string bare = mp3.substr(audio);
    const std::string footer3("ID3\x03\x00\x10\0\0\0\0", 10);
    const std::string footer5("ID3\x05\x00\x10\0\0\0\0", 10);
    // A described text with five bytes of all ones, each followed by a zero.
    const std::string ones = std::string("\0K\0", 3) + std::string("\xff\0\xff\0\xff\0\xff\0\xff\0", 10);
    const std::string unsynchronised = "TXXX" + BigEndian(ones.size(), 4) + std::string(2, '\0') + ones;
    const std::string oddId = "zzzz" + BigEndian(1, 4) + std::string(2, '\0') + "x";
    const std::string padding(65536, '\0');
    const struct {
        const char* name;
        std::string bytes;
        HRESULT rendered;
    } cases[] = {
        { "behind a footer.mp3", footer3 + Id3Chapters(20000) + bare, VFW_E_UNKNOWN_FILE_TYPE },
        { "behind an unknown version.mp3", footer5 + Id3Chapters(20000) + bare, VFW_E_UNKNOWN_FILE_TYPE },
        { "unsynchronised.mp3", Id3Retagged(Id3Chapters(20000), 3, '\x80', unsynchronised) + bare,
            VFW_E_UNKNOWN_FILE_TYPE },
        { "odd id.mp3", Id3Retagged(Id3Chapters(20000), 4, 0, oddId) + bare, VFW_E_UNKNOWN_FILE_TYPE },
        { "music behind a footer.mp3", footer3 + Id3Chapters(100) + bare, S_OK },
        { "music unsynchronised.mp3", Id3Retagged(Id3Chapters(100), 3, '\x80', unsynchronised) + bare, S_OK },
        { "music padded.mp3", Id3Retagged(Id3Chapters(100) + padding, 4, 0, "") + bare, S_OK },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying(c.name, c.bytes, c.rendered, "the comments of ",
            " are more than music holds; it is not played", c.rendered != S_OK));
    }
}

// The ADTS frames of `aac` with `tags` put in behind the first `before`
// of them; where `head` is given, an empty tag in front of them pads them
// to begin at that byte of the file.
std::string AdtsWithTags(const std::string& aac, size_t before, const std::string& tags, size_t head = 0)
{
    size_t at = 0;
    for (size_t frame = 0; frame < before && at + 7 <= aac.size(); ++frame)
        at += size_t(aac[at + 3] & 3) << 11 | size_t(uint8_t(aac[at + 4])) << 3 | size_t(uint8_t(aac[at + 5])) >> 5;
    std::string padding;
    if (head >= at + 10) {
        padding = std::string("ID3\x04\0\0", 6);
        for (int i = 3; i >= 0; --i)
            padding += char(((head - at - 10) >> (7 * i)) & 0x7F);
        padding += std::string(head - at - 10, '\0');
    }
    return aac.substr(0, at) + padding + tags + aac.substr(at);
}

// The reader of raw ADTS AAC takes an ID3v2 tag that lies between two
// frames whole as it plays, and reads it from memory in one call: a tag of
// 500,000 chapter frames (16.9 MB) behind the first frames held the opening
// 4.4 s and 725 MB, four of 100,000 (13 MB) 1.5 s and 151 MB, and the file
// then played; behind the opening's look the worker took 1.2 s and 152 MB.
// Such tags are counted as leading ones are, as their heads are read: the
// file is refused, or ends where the tag lies, naming it. Music's tags
// between frames (timed text, some frames each) play.
TEST_F(Graph, TagsWithinAnAacStreamAreCountedAsTheyAreRead)
{
    const std::string path = folder + "/tone.aac";
    ASSERT_TRUE(audio_test::WriteEncoded(path, "adts", audio_test::Tone(1000.0, 0.5, 5.0, 44100, 2), 44100, 2));
    const std::string aac = audio_test::ReadFile(path);
    ASSERT_GT(aac.size(), 65536u);
    ASSERT_EQ(uint8_t(aac[0]), 0xFF);
    std::string timedText;
    for (int i = 0; i < 50; ++i)
        timedText += Id3Tag(20, 0);
    std::string chapterTags;
    for (int i = 0; i < 4; ++i)
        chapterTags += Id3Chapters(20000);
    const struct {
        const char* name;
        std::string bytes;
        HRESULT rendered;
        bool said;
    } cases[] = {
        { "chapters behind the first frames.aac", AdtsWithTags(aac, 5, Id3Chapters(200000)), VFW_E_UNKNOWN_FILE_TYPE,
            true },
        { "tags of chapters behind the first frames.aac", AdtsWithTags(aac, 5, chapterTags), VFW_E_UNKNOWN_FILE_TYPE,
            true },
        { "described texts behind the first frames.aac", AdtsWithTags(aac, 5, Id3Tag(20000, 0)),
            VFW_E_UNKNOWN_FILE_TYPE, true },
        // Played on the worker, past the 3 s of the opening's look.
        { "chapters behind four seconds.aac", AdtsWithTags(aac, 172, Id3Chapters(200000)), S_OK, true },
        // A head across two reads of 32 KB.
        { "chapters across two reads.aac", AdtsWithTags(aac, 5, Id3Chapters(200000), 65534), VFW_E_UNKNOWN_FILE_TYPE,
            true },
        { "chapters across two reads, one byte on.aac", AdtsWithTags(aac, 5, Id3Chapters(200000), 65535),
            VFW_E_UNKNOWN_FILE_TYPE, true },
        { "timed text.aac", AdtsWithTags(aac, 100, timedText), S_OK, false },
        { "a picture.aac", AdtsWithTags(aac, 100, Id3Tag(10, 1 << 20)), S_OK, false },
        { "music.aac", aac, S_OK, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(PlayAloneSaying(c.name, c.bytes, c.rendered, "the tags within the sound of ",
            " are more than music holds; it is not played on", c.said));
    }
}

// The walks that count what a file holds before it opens read it a window
// of 32 KB at a time, not an element at a time, also past a step's bytes
// and wherever a head may lie in the sound: 500,000 empty boxes of an MP4
// behind 17 MB of others held the caller 1 s in as many reads, 1.6 million
// empty ID3v2 tags (16 MB) in a WAVE chunk behind as much 5.3 s in 3.2
// million reads (the opening then cut for its time), sound spelling "ID3"
// every four bytes between the frames of an AAC stream 1.9 s in half a
// million reads of 32 KB each, and a million empty Musepack chunks (3 MB)
// the opening's whole 2 s in 1.3 million reads (it was cut for its time).
TEST_F(Graph, WalksOfSmallElementsReadTheFileByWindows)
{
    const std::string aacPath = folder + "/tone.aac";
    ASSERT_TRUE(audio_test::WriteEncoded(aacPath, "adts", audio_test::Tone(1000.0, 0.5, 1.0, 44100, 2), 44100, 2));
    const std::string wav = EncodedTone("tone.wav", "wav");
    const std::string aiff = EncodedTone("tone.aiff", "aiff");
    const std::string m4a = EncodedTone("tone.m4a", "ipod");
    ASSERT_FALSE(wav.empty());
    ASSERT_FALSE(aiff.empty());
    ASSERT_FALSE(m4a.empty());
    // Chunks or boxes of 33,000 bytes, each a window of its own to the
    // walk: 509 of them are about the step's bytes.
    const auto chunks = [](bool bigEndian, const std::string& behind) {
        std::string out;
        for (int i = 0; i < 509; ++i)
            out += "junk" + (bigEndian ? BigEndian(33000, 4) : LittleEndian(33000, 4)) + std::string(33000, '\0');
        return out + behind;
    };
    const std::string emptyTags = Repeated(std::string("ID3\x03\0\0\0\0\0\0", 10), 200000);
    const auto box
        = [](const char* type, const std::string& body) { return BigEndian(8 + body.size(), 4) + type + body; };
    const std::string mpc = MusepackWithTables({});
    ASSERT_EQ(mpc.substr(mpc.size() - 3), "SE\x03");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        { "spelling tags.aac",
            AdtsWithTags(audio_test::ReadFile(aacPath), 5, Repeated(std::string("ID3\xff", 4), 100000)) },
        { "empty tags behind chunks.wav", wav + chunks(false, "id3 " + LittleEndian(emptyTags.size(), 4) + emptyTags) },
        { "empty tags behind chunks.aiff", aiff + chunks(true, "ID3 " + BigEndian(emptyTags.size(), 4) + emptyTags) },
        { "empty chunks.mpc", mpc.substr(0, mpc.size() - 3) + Repeated("XX\x03", 1000000) + "SE\x03" },
        { "empty boxes behind boxes.m4a",
            m4a
                + box(
                    "udta", Repeated(box("junk", std::string(33000, '\0')), 509) + Repeated(box("udta", ""), 500000)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        audio_test::WriteFile(path, c.bytes);
        const uint64_t reads = audio_test::ReadCallsOfThisProcess();
        testing::internal::CaptureStderr();
        IGraphBuilder* graph = NewGraph();
        RenderInto(graph, path);
        graph->Release();
        testing::internal::GetCapturedStderr();
        EXPECT_LT(audio_test::ReadCallsOfThisProcess() - reads, 20000u);
    }
}
