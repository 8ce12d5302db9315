// The clouds' share of a frame: 10,000 live particles aged and written into
// the vertex buffer and drawn in one call (the recording device stands in
// for the GPU), and the 600 steps of the first frame's warm-up.
#include "CloudParticleSystem.h"
#include "CloudPositionGenerator.h"

#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Storage.h>

#include <d3d9/recording_device.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Serves the particle shader's text to the engine from memory. It sits in the main storage's list
// from construction to destruction, so it has to outlive whatever still opens files through that
// storage.
class ShaderFile : public Storage::IStorage {
public:
    ShaderFile()
    {
        std::ifstream in(CLOUD_SHADER_FILE, std::ios::binary);
        // A file that can't be opened leaves the text empty, and Open then answers null just as
        // for an unknown name.
        text.assign(std::istreambuf_iterator<char>(in), {});
        GetMainStorage()->AddStorage(this, true);
    }
    ~ShaderFile() override { GetMainStorage()->RemoveStorage(this); }
    Storage::IStorageFile* Open(const char* name) override
    {
        if (std::string(name) != "particle.vsh" || text.empty())
            return nullptr;
        return new Storage::CResourceFile(reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    }
    // Pairs with the new in Open.
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>*) override { return false; }
    std::string text;
};

// Sets up what the renderer needs around it: a recording device and the global state manager. The
// destructor takes them down in reverse, the device last.
struct Device {
    Device()
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 1280;
        pp.BackBufferHeight = 720;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::RecordingOptions options;
        options.vertexShaderVersion = D3DVS_VERSION(3, 0);
        device = platform::d3d9::CreateRecordingDevice(pp, &log, options);
        // Keeps the recording of calls out of the measured time.
        log->SetEnabled(false);
        // The instance has to be in place before the next line fetches it to apply the default
        // states.
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
    }
    ~Device()
    {
        // Unbinds everything first, since a Direct3D 9 device holds references to what is bound to
        // it, then destroys the buffer managers while the device still exists.
        device->SetStreamSource(0, nullptr, 0, 0);
        device->SetIndices(nullptr);
        device->SetVertexShader(nullptr);
        device->SetVertexDeclaration(nullptr);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        device->Release();
    }
    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
};

void BM_CloudFrameTenThousandParticles(benchmark::State& state)
{
    // Declaration order matters: locals are destroyed in reverse, so the particle system goes
    // first, then the shader storage, then the device.
    Device d;
    ShaderFile shader;
    auto clouds = std::make_unique<CCloudParticleSystem>();
    clouds->options.MaxCloudsNumber = 0;
    clouds->options.ParticleAngleSpeedFrom = -2;
    clouds->options.ParticleAngleSpeedTo = 2;
    std::srand(1);
    for (int i = 0; i < 10000; ++i) {
        TCloudParticle p;
        // A 100 by 100 grid with a spacing of 10 at depth 300: particle 250 lands at x = 500, y =
        // 20.
        p.position = D3DXVECTOR3(float(i % 100) * 10, float(i / 100) * 10, 300);
        p.size = 30;
        p.angle = float(i) * 0.01f;
        // Cycles through the whole speeds from -3 to 3: particle 6 gets 3, particle 7 gets -3
        // again.
        p.angleSpeed = float(i % 7) - 3;
        p.fadeInTime = 6;
        p.fadeOutTime = 2;
        // Points into the system's own options, so the particle relies on that system staying
        // alive.
        p.options = &clouds->options;
        clouds->AddParticle(p);
    }
    for (auto _ : state) {
        clouds->Update(0.016f);
        clouds->renderer.Render();
        clouds->DeleteDeadParticles();
    }
    // Checked once after the loop, so that a failed renderer reports an error instead of a
    // meaningless time.
    if (!clouds->renderer.IsOk())
        state.SkipWithError("the renderer failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
}
BENCHMARK(BM_CloudFrameTenThousandParticles)->Unit(benchmark::kMicrosecond);

// 600 steps of 0.1 s with the shipped cloud values around a fixed point.
void BM_CloudWarmUp(benchmark::State& state)
{
    class Origin : public CCloudPositionGenerator {
    public:
        D3DXVECTOR3 GetNewCloudPosition() override { return D3DXVECTOR3(0, 0, 300); }
    } origin;
    size_t particles = 0;
    for (auto _ : state) {
        // Reseeded in each iteration, so that all of them draw the same random sequence and do the
        // same work.
        std::srand(1);
        // A new system each time, so the warm-up starts from empty; its construction and
        // destruction are timed too.
        CCloudParticleSystem clouds;
        TCloudParticleOptions& o = clouds.options;
        o.ParticleStartTransparenceTime = 6;
        o.ParticleEndTransparenceTime = 2;
        o.ParticleMaxTransparence = 0.19f;
        o.ParticleStartSizeFrom = 20;
        o.ParticleStartSizeTo = 50;
        o.ParticleAngleSpeedFrom = 0;
        o.ParticleAngleSpeedTo = 0;
        o.MaxCloudsNumber = 11204;
        o.CloudBoxesNumberFrom = 3;
        o.CloudBoxesNumberTo = 6;
        o.TimePerCloudFrom = 2;
        o.TimePerCloudTo = 4;
        o.CloudSizeFrom = 50;
        o.CloudSizeTo = 200;
        o.NewCloudCameraDistance = 3000;
        o.CloudsDensityFrom = 0.00005f;
        o.CloudsDensityTo = 0.00008f;
        // The generator is declared outside the loop and outlives each system that points to it.
        clouds.emitter.positionGenerator = &origin;
        // 600 steps of 0.1 s simulate 60 seconds.
        for (int i = 0; i < 600; ++i)
            clouds.Update(0.1f);
        particles = clouds.particles.size();
        benchmark::DoNotOptimize(particles);
    }
    state.counters["particles"] = double(particles);
}
BENCHMARK(BM_CloudWarmUp)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
