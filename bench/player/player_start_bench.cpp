// saver_player from process start, headless (SDL's offscreen driver on
// Mesa), in its own folders:
// - StartToFirstFrame: until the first frame the program presents has been
//   read back and saved ("/TESTINGMODE=1,0,1" takes its one screenshot right
//   after the set-up's first present; the picture file appears then);
// - TestingRun: the whole "/TESTINGMODE=3,1,1" run, start to exit.
// Both report the peak resident memory of the child (getrusage through
// wait4) as the counter PeakRSS_MB.
//
// Run: build/bench/player/bench_player (from any folder).
#include "ProgramTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

using namespace playertest;

namespace {

std::filesystem::path BenchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("aerolume_bench_player_" + std::to_string(getpid()));
}

void RemoveScreenshots(const PlayerFolders& folders)
{
    for (const auto& name : FilesIn(folders.Run(), ".jpg"))
        std::filesystem::remove(folders.Run() / name);
}

void RunPlayer(benchmark::State& state, const char* folderName, const char* testingSwitch, bool stopAtFirstPicture)
{
    PlayerFolders folders(BenchFolder(), folderName);
    if (!PrepareMakerKey(folders)) {
        state.SkipWithError("cannot prepare the registry");
        return;
    }
    folders.PlaceProgramFiles(PLAYER_PROGRAM);
    const auto firstPicture = folders.Run() / "Aerolume Aircraft01.jpg";
    long peakKb = 0;
    for (auto _ : state) {
        RemoveScreenshots(folders);
        PlayerRunLock lock;
        ChildProcess child;
        if (!child.Start(PLAYER_PROGRAM, { testingSwitch }, folders.Environment(true), folders.Run().string())) {
            state.SkipWithError("cannot start saver_player");
            break;
        }
        double seconds = 0.0;
        if (stopAtFirstPicture) {
            const auto deadline = child.StartTime() + std::chrono::seconds(120);
            while (!std::filesystem::exists(firstPicture) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.StartTime()).count();
        }
        const ChildExit end = child.Wait(std::chrono::seconds(300));
        if (!stopAtFirstPicture)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.StartTime()).count();
        if (!end.exited || end.exitCode != 0 || !std::filesystem::exists(firstPicture)) {
            state.SkipWithError("saver_player failed (see its log under the bench folder)");
            break;
        }
        state.SetIterationTime(seconds);
        peakKb = std::max(peakKb, end.peakRssKb);
    }
    state.counters["PeakRSS_MB"] = double(peakKb) / 1024.0;
    std::filesystem::remove_all(BenchFolder());
}

void BM_StartToFirstFrame(benchmark::State& state)
{
    RunPlayer(state, "first", "/TESTINGMODE=1,0,1", true);
}

void BM_TestingRun(benchmark::State& state)
{
    RunPlayer(state, "run", "/TESTINGMODE=3,1,1", false);
}

BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TestingRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
