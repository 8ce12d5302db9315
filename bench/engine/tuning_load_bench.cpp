// Loading a tuning file of 900 value lines (time and heap allocations per
// load), a text of many sibling names, and the program log's cost per line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "Engine/Log.h"
#include "Engine/TuningControl.h"

namespace {
std::atomic<size_t> g_Allocations { 0 };
}

// Counting replacement of the global allocator (malloc and free underneath).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    ++g_Allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

namespace {

std::string MakeTuningText(int lines)
{
    std::string text;
    char line[256];
    for (int i = 0; i < lines; ++i) {
        switch (i % 4) {
        case 0:
            std::snprintf(
                line, sizeof line, "Group%d.Colors.Item%d.r 0.790000 0.010000 <0.000000, 1.000000> (-3)\n", i / 40, i);
            break;
        case 1:
            std::snprintf(line, sizeof line, "Group%d.Pos.Item%d 10.000000 10.000000 <0.000000, > (int)\n", i / 40, i);
            break;
        case 2:
            std::snprintf(
                line, sizeof line, "Group%d.Mode%d 1.330000 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000}\n", i / 40, i);
            break;
        default:
            std::snprintf(line, sizeof line, "Group%d.List%d[] 1;2;3;4\n", i / 40, i);
            break;
        }
        text += line;
    }
    return text;
}

void BM_LoadTuningFile900Lines(benchmark::State& state)
{
    const std::string text = MakeTuningText(900);
    const char* path = "bench_tuning.txt";
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    size_t allocations = 0;
    for (auto _ : state) {
        size_t before = g_Allocations.load();
        TuningControl tree;
        bool ok = tree.LoadFromFile(path, TuningControl::KeepDisabled);
        benchmark::DoNotOptimize(ok);
        allocations = g_Allocations.load() - before;
    }
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["lines"] = 900;
    std::remove(path);
}
BENCHMARK(BM_LoadTuningFile900Lines)->Unit(benchmark::kMillisecond);

// Names of one branch, and as many branches of one name each: every name is
// looked for among its siblings as the text is read.
void BM_LoadManySiblings(benchmark::State& state)
{
    std::string text;
    for (int i = 0; i < state.range(0); ++i)
        text += (i % 2 ? "B" + std::to_string(i) + ".x 1\n" : "a" + std::to_string(i) + " 2\n");
    for (auto _ : state) {
        TuningControl tree;
        bool ok = tree.LoadFromText(text, TuningControl::KeepDisabled);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadManySiblings)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_LogLine(benchmark::State& state)
{
    CLogFile log;
    int i = 0;
    for (auto _ : state) {
        LogMessage(&log, "Frame %d took %f ms in %s\n", ++i, 16.6, "RenderScene");
        if (log.m_sText.size() > (1u << 24))
            log.m_sText.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogLine);

} // namespace

BENCHMARK_MAIN();
