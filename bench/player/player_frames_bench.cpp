// saver_player's frame times: the testing mode ("/TESTINGMODE=1,<seconds>,1",
// headless on SDL's offscreen driver and Mesa) at graphics quality 1 and 4
// on a 1920x1080 desktop, timed on the swap (the platform's frame clock,
// AEROLUME_FRAME_CLOCK). Reported per quality:
//   fps, median_ms, p99_ms, max_ms  the show's frames, the first left out
//   over_2x_median                  frames longer than twice the median
//   first_frame_ms                  the swap of the show's first frame
//                                   after the loading screen's last one:
//                                   the loading's last steps (the show
//                                   drawn ahead among them) and the frame
//   first_frame_parts_ms            the show's first frame alone, its parts
//                                   summed (from the profiled run)
//   programs_loading, programs_show shader programs the device linked
//                                   before the show's first frame was
//                                   presented and after it (the platform's
//                                   program log, AEROLUME_PROGRAM_LOG)
//   compiles_loading, compiles_show native shader variants the software
//                                   rasteriser compiled with LLVM before
//                                   and after that swap (a library
//                                   preloaded into the show logs them,
//                                   llvm_compile_log.cpp); each compile in
//                                   the show is printed to stderr with its
//                                   frame
//   compile_ms_show                 the time LLVM took for them
//   <part>_ms                       a second run with the show's frame
//                                   profile (AEROLUME_FRAME_PARTS): each
//                                   part's mean time per frame, the device
//                                   waited for at every part's end
//   other_ms                        the rest of a profiled frame: the
//                                   engine's overlay, the swap, the clears
//   profiled_frame_ms               a profiled frame's mean (the waits make
//                                   it longer than a plain one)
// Frame times depend on how busy the machine is; the parts' shares hold
// better under load.
//
// Run: build/bench/player/bench_player_frames (from any folder);
// AEROLUME_BENCH_SHOW_SECONDS (default 40) sets the length of the show in
// the testing mode's seconds of 25 frames, AEROLUME_BENCH_DESKTOP the
// desktop's size ("1280x720"); AEROLUME_BENCH_KEEP names a
// folder that keeps each run's swap times and frame profile
// (q<quality>-plain-swaps.txt, q<quality>-profiled-swaps.txt,
// q<quality>-parts.txt, q<quality>-plain-programs.txt,
// q<quality>-plain-compiles.txt). With AEROLUME_LLVM_COMPILE_BACKTRACE=1 the
// compile log holds the stack of each compile (what draw asked for it).
#include "ShowRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <unistd.h>

namespace {

std::filesystem::path BenchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp")
        / ("aerolume_bench_player_frames_" + std::to_string(getpid()));
}

// A copy of a run's file in AEROLUME_BENCH_KEEP, when it is set.
void Keep(const std::filesystem::path& file, const std::string& name)
{
    const char* keep = std::getenv("AEROLUME_BENCH_KEEP");
    if (!keep || !*keep)
        return;
    std::error_code ec;
    std::filesystem::create_directories(keep, ec);
    std::filesystem::copy_file(
        file, std::filesystem::path(keep) / name, std::filesystem::copy_options::overwrite_existing, ec);
}

// AEROLUME_BENCH_DESKTOP ("1280x720"): the desktop's size instead of
// 1920x1080.
void DesktopSize(int* width, int* height)
{
    const char* env = std::getenv("AEROLUME_BENCH_DESKTOP");
    int w = 0, h = 0;
    if (env && std::sscanf(env, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
        *width = w;
        *height = h;
    }
}

int ShowSeconds()
{
    const char* env = std::getenv("AEROLUME_BENCH_SHOW_SECONDS");
    const int seconds = env ? std::atoi(env) : 0;
    return seconds > 0 ? seconds : 40;
}

// The testing mode draws 25 frames a second of its clock, presents twice more
// and takes its screenshot; the loading screen's frames come before.
struct ShowFrames {
    std::vector<long long> swaps; // every swap, the loading screen's too
    std::vector<double> ms; // the show's frames after the first
    double firstMs = 0.0; // the show's first frame
    size_t firstSwap = 0; // the swaps before the show's first frame was presented
};

ShowFrames ShowFrameTimesMs(const std::filesystem::path& clockFile, int showFrames, std::string* error)
{
    std::ifstream in(clockFile);
    std::vector<long long> swaps;
    for (long long t; in >> t;)
        swaps.push_back(t);
    ShowFrames f;
    if (swaps.size() < size_t(showFrames) + 2) {
        *error = "the frame clock holds " + std::to_string(swaps.size()) + " swaps, fewer than the show's "
            + std::to_string(showFrames + 2);
        return f;
    }
    const size_t last = swaps.size() - 2; // one past the show's last frame
    const size_t first = last - size_t(showFrames); // the show's first frame, left out
    f.firstSwap = first;
    f.swaps = swaps;
    if (first > 0)
        f.firstMs = double(swaps[first] - swaps[first - 1]) / 1e6;
    for (size_t i = first + 1; i < last; ++i)
        f.ms.push_back(double(swaps[i] - swaps[i - 1]) / 1e6);
    return f;
}

// The program log's lines ("<swaps before> <ms> <kind>"): how many programs
// were linked before the swap of index firstSwap and how many after it.
void CountPrograms(const std::filesystem::path& logFile, size_t firstSwap, int* loading, int* show)
{
    std::ifstream in(logFile);
    std::string line;
    *loading = *show = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        size_t swapsBefore = 0;
        if (!(row >> swapsBefore))
            continue;
        ++*(swapsBefore <= firstSwap ? loading : show);
    }
}

// The compile log's lines ("<ns> <us> <what> <name>", a stack's start with a
// tab): a module's compile is its optimisations ("passes", "legacy"; Mesa
// runs two) and then its machine code ("code"), so a compile starts with the
// first optimisation after machine code.
struct Compile {
    long long ns = 0; // when it began
    double ms = 0.0; // LLVM's time for it
};

std::vector<Compile> ReadCompiles(const std::filesystem::path& logFile)
{
    std::vector<Compile> compiles;
    std::ifstream in(logFile);
    std::string line;
    bool afterCode = false;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        long long ns = 0, us = 0;
        std::string what;
        if (!(row >> ns >> us >> what))
            continue;
        const bool code = what == "code";
        if (!code && (compiles.empty() || afterCode))
            compiles.push_back(Compile { ns, 0.0 });
        afterCode = code;
        if (!compiles.empty())
            compiles.back().ms += double(us) / 1e3;
    }
    return compiles;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

struct PartTimes {
    std::vector<std::string> names;
    std::vector<double> meanMs;
    size_t frames = 0;
    double firstFrameMs = 0.0; // the first frame's parts summed
};

// The frame profile's file: a line of part names, then one line per frame.
PartTimes ReadParts(const std::filesystem::path& file, std::string* error)
{
    PartTimes p;
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line)) {
        *error = "the frame profile wrote nothing";
        return p;
    }
    std::istringstream header(line);
    for (std::string name; header >> name;)
        p.names.push_back(name);
    p.meanMs.assign(p.names.size(), 0.0);
    bool first = true;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::vector<double> values;
        for (double v; row >> v;)
            values.push_back(v);
        if (values.size() != p.names.size())
            continue;
        if (first) { // the first frame builds what it draws first
            first = false;
            for (double v : values)
                p.firstFrameMs += v;
            continue;
        }
        for (size_t i = 0; i < values.size(); ++i)
            p.meanMs[i] += values[i];
        ++p.frames;
    }
    for (double& m : p.meanMs)
        m = p.frames ? m / double(p.frames) : 0.0;
    return p;
}

void BM_TestingModeFrames(benchmark::State& state)
{
    const int seconds = ShowSeconds();
    const int showFrames = seconds * 25;
    showbench::ShowRunOptions o;
    o.base = BenchFolder();
    o.quality = int(state.range(0));
    DesktopSize(&o.width, &o.height);
    o.testingSwitch = "/TESTINGMODE=1," + std::to_string(seconds) + ",1";
    o.sampleEvery = std::chrono::milliseconds(500);
    std::filesystem::create_directories(o.base);
    const auto clockFile = o.base / "frames.txt";
    const auto partsFile = o.base / "parts.txt";
    const auto programsFile = o.base / "programs.txt";
    const auto compilesFile = o.base / "compiles.txt";

    for (auto _ : state) {
        // The plain run: frame times as a user gets them.
        setenv("AEROLUME_FRAME_CLOCK", clockFile.c_str(), 1);
        unsetenv("AEROLUME_FRAME_PARTS");
        setenv("AEROLUME_PROGRAM_LOG", programsFile.c_str(), 1);
        std::filesystem::remove(compilesFile);
        const char* preload = std::getenv("LD_PRELOAD");
        o.environment["LD_PRELOAD"]
            = std::string(COMPILE_LOG_LIBRARY) + (preload && *preload ? ":" : "") + (preload ? preload : "");
        o.environment["AEROLUME_LLVM_COMPILE_LOG"] = compilesFile.string();
        o.name = "plain";
        auto r = showbench::RunShow(PLAYER_PROGRAM, o);
        o.environment.clear();
        unsetenv("AEROLUME_PROGRAM_LOG");
        const std::string q = "q" + std::to_string(o.quality);
        Keep(clockFile, q + "-plain-swaps.txt");
        Keep(programsFile, q + "-plain-programs.txt");
        Keep(compilesFile, q + "-plain-compiles.txt");
        std::string error = r.error;
        ShowFrames frames;
        if (r.ok)
            frames = ShowFrameTimesMs(clockFile, showFrames, &error);
        const std::vector<double>& ms = frames.ms;
        if (ms.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double total = std::accumulate(ms.begin(), ms.end(), 0.0);
        const double median = Percentile(ms, 0.5);
        state.counters["fps"] = 1000.0 * double(ms.size()) / total;
        state.counters["median_ms"] = median;
        state.counters["p99_ms"] = Percentile(ms, 0.99);
        state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
        state.counters["over_2x_median"]
            = double(std::count_if(ms.begin(), ms.end(), [&](double t) { return t > 2.0 * median; }));
        state.counters["first_frame_ms"] = frames.firstMs;
        int programsLoading = 0, programsShow = 0;
        CountPrograms(programsFile, frames.firstSwap, &programsLoading, &programsShow);
        state.counters["programs_loading"] = programsLoading;
        state.counters["programs_show"] = programsShow;
        // The compiles: before the show's first frame was presented, and
        // after it, each with the frame it fell in.
        if (!std::filesystem::exists(compilesFile)) {
            state.SkipWithError("the compile log was not written: " COMPILE_LOG_LIBRARY " not loaded into the show");
            break;
        }
        int compilesLoading = 0, compilesShow = 0;
        double compileMsShow = 0.0;
        const long long shown = frames.swaps[frames.firstSwap];
        for (const Compile& c : ReadCompiles(compilesFile)) {
            if (c.ns < shown) {
                ++compilesLoading;
                continue;
            }
            ++compilesShow;
            compileMsShow += c.ms;
            // The frame it fell in: the first swap after it.
            const size_t swap
                = size_t(std::upper_bound(frames.swaps.begin(), frames.swaps.end(), c.ns) - frames.swaps.begin());
            const double frameMs
                = swap < frames.swaps.size() ? double(frames.swaps[swap] - frames.swaps[swap - 1]) / 1e6 : 0.0;
            std::fprintf(stderr, "quality %d: a compile in the show's frame %zu (%.1f ms, median %.1f): LLVM %.1f ms\n",
                o.quality, swap - frames.firstSwap, frameMs, median, c.ms);
        }
        state.counters["compiles_loading"] = compilesLoading;
        state.counters["compiles_show"] = compilesShow;
        state.counters["compile_ms_show"] = compileMsShow;

        // The profiled run: where a frame goes.
        setenv("AEROLUME_FRAME_PARTS", partsFile.c_str(), 1);
        o.name = "profiled";
        r = showbench::RunShow(PLAYER_PROGRAM, o);
        Keep(clockFile, q + "-profiled-swaps.txt");
        Keep(partsFile, q + "-parts.txt");
        error = r.error;
        std::vector<double> profiled;
        if (r.ok)
            profiled = ShowFrameTimesMs(clockFile, showFrames, &error).ms;
        const PartTimes parts = r.ok ? ReadParts(partsFile, &error) : PartTimes {};
        unsetenv("AEROLUME_FRAME_PARTS");
        if (profiled.empty() || parts.frames == 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double frame = std::accumulate(profiled.begin(), profiled.end(), 0.0) / double(profiled.size());
        double sum = 0.0;
        for (size_t i = 0; i < parts.names.size(); ++i) {
            state.counters[parts.names[i] + "_ms"] = parts.meanMs[i];
            sum += parts.meanMs[i];
        }
        state.counters["other_ms"] = frame - sum;
        state.counters["first_frame_parts_ms"] = parts.firstFrameMs;
        state.counters["profiled_frame_ms"] = frame;
    }
    unsetenv("AEROLUME_FRAME_CLOCK");
    std::filesystem::remove_all(o.base);
}

BENCHMARK(BM_TestingModeFrames)->ArgName("quality")->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
