// Cached text: laying out and drawing 10,000 characters, on the recording
// device (the engine's share of the cost) and redrawing without a layout.
#include <Engine/CachedText.h>

#include <d3d9/recording_device.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// A font with a glyph for every printable byte and kerning between letters.
void FillFont(Font& font)
{
    std::vector<uint8_t> bytes = { 'f', 'n', 't', '0', '0', 0, 0, 0 };
    // Appends a value low byte first. The unsigned cast keeps the shifts well defined for negative
    // kerning, so -1 becomes four 0xFF bytes.
    auto put = [&](int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    // These counts go ahead of the tables and must match the loops below: 127 - 32 = 95 glyph
    // records and one pair for each two lowercase letters.
    const int glyphs = 95, kerning = 26 * 26;
    put(16);
    put(256);
    put(256);
    put(0);
    put(glyphs);
    put(kerning);
    // Eight values per glyph; the fourth and fifth spread the codes over a grid in steps of 16, so
    // 'A' (65) gets 16 and 64.
    for (int c = 32; c < 127; ++c)
        for (int32_t v : { c, 0, 0, (c % 16) * 16, (c / 16) * 16, 9, 16, 10 })
            put(v);
    for (int a = 0; a < 26; ++a)
        for (int b = 0; b < 26; ++b) {
            bytes.push_back(uint8_t('a' + a));
            bytes.push_back(0);
            bytes.push_back(uint8_t('a' + b));
            bytes.push_back(0);
            // Amounts cycle through -1, 0 and 1: "th" gives (19 + 7) % 3 - 1 = 1.
            put((a + b) % 3 - 1);
        }
    uint32_t offset, size;
    font.ParseTables(bytes.data(), uint32_t(bytes.size()), &offset, &size);
}

struct Scene {
    Scene()
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 1280;
        pp.BackBufferHeight = 720;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        // Switched off before the first draw, so that logging calls stays out of the timings.
        log->SetEnabled(false);
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        FillFont(font);
        text.SetFont(&font);
    }
    ~Scene() { device->Release(); }
    void AddLines()
    {
        const char line[]
            = "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ, and some more!!!!";
        // 100 lines of 100 characters make the 10,000 items both benchmarks report; changing the
        // line means changing those totals.
        static_assert(sizeof(line) - 1 == 100);
        for (int i = 0; i < 100; ++i)
            text.AddText(line, 10.0f, float(10 + i * 7), 1, 1, 1, 1, 1.0f);
    }
    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
    // Declared before the text that uses it, so it is destroyed after it.
    Font font;
    CachedText text;
};

void BM_CachedTextLayoutAndDraw(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        // Without this the lines would pile up, and the second iteration would already draw 20,000
        // characters.
        scene.text.Clear();
        scene.AddLines();
        scene.text.Render();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CachedTextLayoutAndDraw);

void BM_CachedTextRedraw(benchmark::State& state)
{
    Scene scene;
    scene.AddLines();
    // The first render is left untimed, so the loop measures only repeated draws of unchanged
    // text.
    scene.text.Render();
    for (auto _ : state)
        scene.text.Render();
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CachedTextRedraw);

} // namespace

BENCHMARK_MAIN();
