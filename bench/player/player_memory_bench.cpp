// saver_player's resident memory: a simulated minute of the testing mode
// ("/TESTINGMODE=4,15,15", headless on SDL's offscreen driver and Mesa) at
// graphics quality 1 and 4 on a 1920x1080 desktop, reporting the peak (the
// kernel's high-water mark) and the end (the resident memory when the last
// screenshot appeared: the show's end, before it lets go of anything) in MB.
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
    long peak = 0, end = 0;
    int shots = 0;
    long lastShotKb = 0;
    o.onSample = [&](const showbench::RssSample& s) {
        while (std::filesystem::exists(showbench::ShotPath(o.RunFolder(), shots + 1))) {
            ++shots;
            lastShotKb = s.kb;
        }
    };
    for (auto _ : state) {
        shots = 0;
        lastShotKb = 0;
        const auto r = showbench::RunShow(PLAYER_PROGRAM, o);
        if (!r.ok) {
            state.SkipWithError(r.error.c_str());
            break;
        }
        peak = std::max(peak, r.peakKb);
        end = std::max(end, lastShotKb ? lastShotKb : r.endKb);
    }
    state.counters["PeakRSS_MB"] = double(peak) / 1024.0;
    state.counters["EndRSS_MB"] = double(end) / 1024.0;
    std::filesystem::remove_all(o.base);
}

BENCHMARK(BM_TestingModeRss)->ArgName("quality")->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
