// Frame time of the landscape with the sky at 1280x720, from three fixed
// cameras, with the triangles and draw calls of each frame. The packs are the
// baked ones; the materials draw through two plain stand-in "Basic" effects
// (fixed-function texturing and lighting), with the show's distance fog.
//
//   SDL_VIDEODRIVER=offscreen build/bench/landscape/bench_landscape
#include "Landscape.h"
#include "PackView.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Shot {
    const char* name;
    bool placed;
    content::pack::Float3 eye, target;
};

// "Camera01"; over the first church's village at 300 m along the river; and
// from a main airplane's height (750 m) toward the horizon.
const Shot kShots[] = {
    { "Camera01", false, {}, {} },
    { "Village300m", true, { -2200, 1900, 300 }, { 200, 3200, 0 } },
    { "Horizon750m", true, { 1000, -3500, 750 }, { 1000, 6000, 200 } },
};

std::unique_ptr<content::preview::PackView> view;

content::preview::PackView& View()
{
    if (!view) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        char pattern[] = "/tmp/bench-landscape-XXXXXX";
        const std::string effects = mkdtemp(pattern) ? pattern : "/tmp";
        content::preview::WriteStandInEffects(effects);
        view = std::make_unique<content::preview::PackView>(
            1280, 720, std::vector<std::string> { CONTENT_DIR, effects });
        view->LoadScene(content::landscape::kLandscapePack);
        view->LoadSky(content::landscape::SkyboxPackName(1024));
        static const content::preview::FogSettings fog;
        view->SetFog(&fog);
    }
    return *view;
}

void BM_LandscapeFrame(benchmark::State& state)
{
    const Shot& shot = kShots[state.range(0)];
    content::preview::PackView& view = View();
    if (shot.placed)
        view.PlaceCamera(shot.eye, shot.target, 0.9f);
    else
        view.UseCamera(shot.name);
    content::preview::FrameStats stats = view.Render(); // warm: effects, buffers, shaders
    view.Finish();
    for (auto _ : state) {
        stats = view.Render();
        view.Finish();
    }
    state.SetLabel(shot.name);
    state.counters["triangles"] = stats.triangles;
    state.counters["draw_calls"] = stats.drawCalls;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LandscapeFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    view.reset(); // before the platform's own objects go at exit
    benchmark::Shutdown();
    return 0;
}
