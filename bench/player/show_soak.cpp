// The soak run: saver_player's testing mode for a number of simulated hours
// (25 frames a simulated second, as the testing mode counts them), one
// screenshot every simulated 10 minutes (or as many seconds as asked); the
// resident memory at each screenshot is printed, and the run fails when the
// end is more than 10% above the figure at a twenty-fourth of the run (one
// simulated hour of the full 24-hour soak).
//
// Usage: show_soak <hours> [quality] [WIDTHxHEIGHT] [seconds between shots]
//        (bench/player/soak.sh)
#include "ShowRun.h"

#include <algorithm>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(
            stderr, "usage: %s <simulated hours> [quality 1-4] [WIDTHxHEIGHT] [seconds between shots]\n", argv[0]);
        return 2;
    }
    const double hours = std::atof(argv[1]);
    showbench::ShowRunOptions o;
    o.quality = argc > 2 ? std::atoi(argv[2]) : 4;
    if (argc > 3 && std::sscanf(argv[3], "%dx%d", &o.width, &o.height) != 2) {
        std::fprintf(stderr, "bad size %s\n", argv[3]);
        return 2;
    }
    const int every = argc > 4 ? std::atoi(argv[4]) : 600;
    if (!(hours > 0) || every < 1) {
        std::fprintf(stderr, "the run needs a positive length and at least one second between shots\n");
        return 2;
    }
    const double perHour = 3600.0 / every;
    const int shots = hours * perHour < 1 ? 1 : int(hours * perHour + 0.5);
    // The figure the end is held against: one simulated hour of 24.
    const int referenceShot = std::max(1, int(shots / 24.0 + 0.5));
    o.testingSwitch
        = "/TESTINGMODE=" + std::to_string(shots) + "," + std::to_string(every) + "," + std::to_string(every);
    const char* tmp = std::getenv("TMPDIR");
    o.base = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("aerolume_show_soak_" + std::to_string(getpid()));
    o.timeout = std::chrono::hours(24 * 30);
    o.sampleEvery = std::chrono::milliseconds(1000);
    const auto run = o.RunFolder();
    int seen = 0;
    long referenceKb = 0, lastShotKb = 0;
    o.onSample = [&](const showbench::RssSample& s) {
        // The screenshot that has just appeared marks its simulated time.
        while (std::filesystem::exists(showbench::ShotPath(run, seen + 1))) {
            ++seen;
            lastShotKb = s.kb;
            if (seen == referenceShot)
                referenceKb = s.kb;
            std::printf("simulated %6.3f h  wall %8.0f s  RSS %7.1f MB  anonymous %7.1f MB\n", seen / perHour,
                s.seconds, s.kb / 1024.0, s.anonKb / 1024.0);
            std::fflush(stdout);
        }
    };
    const auto r = showbench::RunShow(PROGRAM, o);
    std::filesystem::remove_all(o.base);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    std::printf("peak RSS %.1f MB, end RSS %.1f MB, peak anonymous %.1f MB\n", r.peakKb / 1024.0, r.endKb / 1024.0,
        r.peakAnonKb / 1024.0);
    if (referenceKb > 0 && shots > referenceShot) {
        const double growth = double(lastShotKb) / double(referenceKb) - 1.0;
        std::printf("last screenshot vs simulated %.3f h: %+.1f%%\n", referenceShot / perHour, growth * 100.0);
        if (growth > 0.10) {
            std::printf("FAIL: memory grew more than 10%% after the first twenty-fourth of the run\n");
            return 1;
        }
    }
    return 0;
}
