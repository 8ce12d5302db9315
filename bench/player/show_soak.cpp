// The soak run: saver_player's testing mode for a number of simulated hours
// (25 frames a simulated second, as the testing mode counts them), one
// screenshot every simulated 10 minutes; the resident memory at each
// screenshot is printed, and the run fails when the end is more than 10%
// above the figure at one simulated hour.
//
// Usage: show_soak <hours> [quality] [WIDTHxHEIGHT]   (bench/player/soak.sh)
#include "ShowRun.h"

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <simulated hours> [quality 1-4] [WIDTHxHEIGHT]\n", argv[0]);
        return 2;
    }
    const double hours = std::atof(argv[1]);
    showbench::ShowRunOptions o;
    o.quality = argc > 2 ? std::atoi(argv[2]) : 4;
    if (argc > 3 && std::sscanf(argv[3], "%dx%d", &o.width, &o.height) != 2) {
        std::fprintf(stderr, "bad size %s\n", argv[3]);
        return 2;
    }
    const int shots = hours * 6 < 1 ? 1 : int(hours * 6 + 0.5);
    o.testingSwitch = "/TESTINGMODE=" + std::to_string(shots) + ",600,600";
    const char* tmp = std::getenv("TMPDIR");
    o.base = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("aerolume_show_soak_" + std::to_string(getpid()));
    o.timeout = std::chrono::hours(24 * 30);
    o.sampleEvery = std::chrono::milliseconds(1000);
    const auto run = o.base / o.name / "run";
    int seen = 0;
    long oneHourKb = 0, lastShotKb = 0;
    o.onSample = [&](const showbench::RssSample& s) {
        // The screenshot that has just appeared marks its simulated time.
        while (std::filesystem::exists(
            run / ("Aerolume Aircraft" + std::string(seen + 1 < 10 ? "0" : "") + std::to_string(seen + 1) + ".jpg"))) {
            ++seen;
            lastShotKb = s.kb;
            if (seen == 6)
                oneHourKb = s.kb;
            std::printf("simulated %5.2f h  wall %8.0f s  RSS %7.1f MB\n", seen / 6.0, s.seconds, s.kb / 1024.0);
            std::fflush(stdout);
        }
    };
    const auto r = showbench::RunShow(PROGRAM, o);
    std::filesystem::remove_all(o.base);
    if (!r.ok) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    std::printf("peak RSS %.1f MB, end RSS %.1f MB\n", r.peakKb / 1024.0, r.endKb / 1024.0);
    if (oneHourKb > 0) {
        const double growth = double(lastShotKb) / double(oneHourKb) - 1.0;
        std::printf("last screenshot vs one hour: %+.1f%%\n", growth * 100.0);
        if (growth > 0.10) {
            std::printf("FAIL: memory grew more than 10%% after the first hour\n");
            return 1;
        }
    }
    return 0;
}
