// saver_shell /c from process start until its settings dialog is mapped on
// the X server, in a private registry folder. Reports the peak resident
// memory of the child as PeakRSS_MB.
//
// Run: xvfb-run -a build/bench/shell/bench_shell
#include "ChildProcess.h"

#include <benchmark/benchmark.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Windows come and go while the tree is read; their errors are expected.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// True when a viewable top-level window whose title holds `title` exists.
bool WindowShown(Display* display, const char* title)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            found = std::string(name).find(title) != std::string::npos;
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

void BM_SettingsDialogShown(benchmark::State& state)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    XSetErrorHandler(IgnoreXError);
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder
        = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("aerolume_bench_shell_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "registry");
    long peakKb = 0;
    for (auto _ : state) {
        playertest::ChildProcess child;
        if (!child.Start(SHELL_PROGRAM, { "/c" },
                { { "AEROLUME_REGISTRY", (folder / "registry").string() }, { "GSETTINGS_BACKEND", "memory" } },
                folder.string())) {
            state.SkipWithError("cannot start saver_shell");
            break;
        }
        const auto deadline = child.StartTime() + std::chrono::seconds(60);
        bool shown = false;
        while (!(shown = WindowShown(display, "Configuration")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - child.StartTime()).count();
        kill(child.Pid(), SIGTERM);
        const playertest::ChildExit end = child.Wait(std::chrono::seconds(10));
        if (!shown) {
            state.SkipWithError("the settings dialog did not appear");
            break;
        }
        state.SetIterationTime(seconds);
        peakKb = std::max(peakKb, end.peakRssKb);
    }
    state.counters["PeakRSS_MB"] = double(peakKb) / 1024.0;
    XCloseDisplay(display);
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(BM_SettingsDialogShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
