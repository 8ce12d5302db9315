// Skinning 10,000 vertices with 30 bones: the SSE kernel against the scalar one.
#include <Engine/SkeletalAnimation.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Both benchmarks build this from the same seed, so the two kernels skin identical input. The
// strides passed to them must match the sizes here: 64 bytes a record, 640,000 in all, and 32
// bytes an output vertex.
struct SkinData {
    static constexpr uint32_t Count = 10000;
    Skinning::AlignedBytes records;
    std::vector<D3DXMATRIX> palette = std::vector<D3DXMATRIX>(Skinning::PaletteSize);
    std::vector<uint8_t> output = std::vector<uint8_t>(size_t(Count) * 32);
    SkinData()
    {
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        records.Assign(size_t(Count) * 64);
        for (uint32_t v = 0; v < Count; ++v) {
            Skinning::SkinRecord r {};
            for (int c = 0; c < 3; ++c) {
                r.position[c] = value(random);
                r.normal[c] = value(random);
            }
            r.position[3] = 1.0f;
            r.count = 4;
            // Four weights of 0.25 sum to 1. Indices run from 0 to 29, so the palette must hold at
            // least 30 matrices.
            for (int j = 0; j < 4; ++j) {
                r.indices[j] = uint8_t(random() % 30);
                r.weights[j] = 0.25f;
            }
            std::memcpy(records.Get() + size_t(v) * 64, &r, sizeof r);
        }
        // Fills the whole palette, not just the 30 entries in use. Pure rotations keep the skinned
        // values bounded.
        for (auto& m : palette)
            D3DXMatrixRotationYawPitchRoll(&m, value(random), value(random), value(random));
    }
};

void BM_SkinSSE(benchmark::State& state)
{
    SkinData data;
    for (auto _ : state) {
        Skinning::SkinSSE(
            data.records.Get(), 64, SkinData::Count, data.palette.data(), data.output.data(), 32, nullptr, nullptr);
        benchmark::DoNotOptimize(data.output.data());
    }
    // Counts vertices instead of calls: each iteration adds 10,000, so the reported rate is
    // vertices per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * SkinData::Count);
}
BENCHMARK(BM_SkinSSE);

void BM_SkinScalar(benchmark::State& state)
{
    SkinData data;
    for (auto _ : state) {
        Skinning::SkinScalar(
            data.records.Get(), 64, SkinData::Count, data.palette.data(), data.output.data(), 32, nullptr, nullptr);
        benchmark::DoNotOptimize(data.output.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SkinData::Count);
}
BENCHMARK(BM_SkinScalar);

} // namespace

BENCHMARK_MAIN();
