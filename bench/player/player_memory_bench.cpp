// saver_player's memory: a simulated minute of the testing mode
// ("/TESTINGMODE=4,15,15", headless on SDL's offscreen driver and Mesa) at
// graphics quality 1 and 4 on a 1920x1080 desktop, reporting in MB the peak
// and the end (when the last screenshot appeared: the show's end, before it
// lets go of anything) of three figures (ShowRun.h): anonymous memory
// (RssAnon, what the machine cannot get back without swap: the figure the
// goals hold), PSS, and the resident memory (VmRSS, its peak the kernel's
// high-water mark), which counts clean pages of files too.
// A minute, since the show's first cuts and clouds still add to what the
// driver holds after the first seconds. Memory figures depend little on how
// busy the machine is; the run's time does.
//
// Run: build/bench/player/bench_player_memory (from any folder).
// For the memory of a long run see bench/player/soak.sh.
#include "ShowRun.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

std::filesystem::path BenchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp")
        / ("aerolume_bench_player_memory_" + std::to_string(getpid()));
}

void BM_TestingModeRss(benchmark::State& state)
{
    showbench::ShowRunOptions o;
    o.base = BenchFolder();
    o.quality = int(state.range(0));
    o.testingSwitch = "/TESTINGMODE=4,15,15";
    // A busy machine makes the run slow, not its memory different.
    o.timeout = std::chrono::minutes(40);
    showbench::RssSample peak { 0, 0, 0, 0 }, end { 0, 0, 0, 0 };
    int shots = 0;
    showbench::RssSample lastShot { 0, 0, 0, 0 }, last { 0, 0, 0, 0 };
    o.onSample = [&](const showbench::RssSample& s) {
        last = s;
        while (std::filesystem::exists(showbench::ShotPath(o.RunFolder(), shots + 1))) {
            ++shots;
            lastShot = s;
        }
    };
    for (auto _ : state) {
        shots = 0;
        lastShot = last = { 0, 0, 0, 0 };
        const auto r = showbench::RunShow(PLAYER_PROGRAM, o);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        peak.kb = std::max(peak.kb, r.peakKb);
        peak.anonKb = std::max(peak.anonKb, r.peakAnonKb);
        peak.pssKb = std::max(peak.pssKb, r.peakPssKb);
        const showbench::RssSample& e = lastShot.kb ? lastShot : last;
        end.kb = std::max(end.kb, e.kb);
        end.anonKb = std::max(end.anonKb, e.anonKb);
        end.pssKb = std::max(end.pssKb, e.pssKb);
    }
    state.counters["PeakAnon_MB"] = double(peak.anonKb) / 1024.0;
    state.counters["EndAnon_MB"] = double(end.anonKb) / 1024.0;
    state.counters["PeakPSS_MB"] = double(peak.pssKb) / 1024.0;
    state.counters["EndPSS_MB"] = double(end.pssKb) / 1024.0;
    state.counters["PeakRSS_MB"] = double(peak.kb) / 1024.0;
    state.counters["EndRSS_MB"] = double(end.kb) / 1024.0;
    std::filesystem::remove_all(o.base);
}

BENCHMARK(BM_TestingModeRss)->ArgName("quality")->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
