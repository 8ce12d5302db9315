// CPU time of the framework's frame with an empty scene: the cooperative
// level test, the clock, the hooks, the frame-rate count and the present, on
// the recording device (no GL) and on the OpenGL layer (headless).
#include <Engine/D3DApplication.h>

#include <d3d9/recording_device.h>
#include <d3d9/test_hooks.h>

#include <benchmark/benchmark.h>

namespace {

class EmptyApplication : public CD3DApplication {
public:
    explicit EmptyApplication(bool recording)
        : CD3DApplication("", "Bench")
        , recording(recording)
    {
    }

protected:
    IDirect3D9* CreateDirect3D() override
    {
        return recording ? platform::d3d9::CreateRecordingDirect3D() : CD3DApplication::CreateDirect3D();
    }

private:
    bool recording;
};

void FrameLoop(benchmark::State& state, bool recording)
{
    EmptyApplication app(recording);
    if (FAILED(app.Create(nullptr))) {
        state.SkipWithError("no device");
        return;
    }
    if (auto* log = platform::d3d9::GetCallLog(app.m_pd3dDevice))
        log->SetEnabled(false);
    for (auto _ : state) {
        app.Render3DEnvironment();
        app.Present();
    }
    if (!recording)
        platform::d3d9::testing::Finish(app.m_pd3dDevice);
    state.SetItemsProcessed(state.iterations());
    app.Cleanup3DEnvironment();
    app.Shutdown();
}

void BM_FrameRecording(benchmark::State& state)
{
    FrameLoop(state, true);
}
void BM_FrameOpenGL(benchmark::State& state)
{
    FrameLoop(state, false);
}

BENCHMARK(BM_FrameRecording);
BENCHMARK(BM_FrameOpenGL);

} // namespace

BENCHMARK_MAIN();
