// Frame time of the airplanes pack at 1280x720: the three main airplanes in
// formation from the first group camera, from the tracking camera behind
// them and from the first airplane's cockpit, with the triangles and draw
// calls of each frame. The pack is the baked one; its materials draw through
// plain stand-in effects (the texture, lit), the propellers as at low
// revolutions.
//
//   SDL_VIDEODRIVER=offscreen build/bench/aircraft/bench_aircraft
#include "aircraft.h"
#include "aircraft_support.h"

#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/TexMap.h>

#include <benchmark/benchmark.h>

#include <d3d9.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

namespace ac = content::aircraft;
namespace kit = content::pack;

const char* const kCameras[] = { "Camera1_8", "tracking_camera01", "Camera_SC1_cockpit01" };

struct Rig {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    scene_test::MemoryStorage storage;
    std::unique_ptr<Scene> scene;

    Rig()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS params {};
        params.BackBufferWidth = 1280;
        params.BackBufferHeight = 720;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.BackBufferCount = 1;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.EnableAutoDepthStencil = TRUE;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (!d3d
            || d3d->CreateDevice(
                   D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device)
                != D3D_OK)
            std::abort();
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        scene_test::AddBasicEffects(&storage);
        for (const auto& [name, text] : aircraft_test::AircraftEffects())
            storage.files[name] = text;
        GetMainStorage()->AddStorage(&storage, true);

        kit::PackBuilder sun;
        kit::LightSpec light;
        light.type = ScenePack::Light::DIRECTIONAL;
        sun.AddLight("Omni01", "", kit::Matrix::LookAt({ -3000, 2000, 4000 }, { 0, 0, 0 }), light);
        sun.SetAmbient({ 0.47f, 0.61f, 0.67f, 1 });
        const kit::Bytes sunBytes = sun.Serialize();
        storage.files["sun.SSS"] = std::string(sunBytes.begin(), sunBytes.end());
        std::ifstream baked(std::string(CONTENT_DIR) + "/" + ac::kFlightPackName, std::ios::binary);
        storage.files[ac::kFlightPackName] = std::string(std::istreambuf_iterator<char>(baked), {});
        scene = std::make_unique<Scene>(device);
        scene->Load("sun.SSS", nullptr);
        scene->Load(ac::kFlightPackName, nullptr);
        for (int n = 1; n <= 3; ++n)
            for (const char* set : { "_01", "_02", "_03", "_side" })
                if (Material* m = scene->FindMaterial("Propeller_SC" + std::to_string(n) + set))
                    static_cast<DiffuseMap*>(m->GetMap(MAP_DIFFUSE))
                        ->SetAlphaFactor(std::string(set) == "_01" ? 255 : 0);
    }
    ~Rig()
    {
        scene.reset();
        EffectManager::DestroyInstance();
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
        if (d3d)
            d3d->Release();
    }

    void Frame(unsigned* triangles, unsigned* draws)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF8CA6B8, 1.0f, 0);
        device->BeginScene();
        Mesh::ResetTriangleCount();
        const unsigned before = Mesh::GetDrawCount();
        scene->GetRoot()->Update();
        scene->Render();
        *triangles = Mesh::GetTriangleCount();
        *draws = Mesh::GetDrawCount() - before;
        device->EndScene();
        // Wait for the frame: read one pixel back.
        IDirect3DSurface9 *bb = nullptr, *sys = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        device->CreateOffscreenPlainSurface(1280, 720, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr);
        device->GetRenderTargetData(bb, sys);
        sys->Release();
        bb->Release();
    }
};

std::unique_ptr<Rig> rig;

void BM_AirplanesFrame(benchmark::State& state)
{
    if (!rig)
        rig = std::make_unique<Rig>();
    const char* name = kCameras[state.range(0)];
    Camera* camera = rig->scene->FindCamera(name);
    if (!camera) {
        state.SkipWithError("camera missing");
        return;
    }
    camera->SetNearPlane(0.5f);
    camera->SetFarPlane(1000);
    rig->scene->SetCamera(camera);
    unsigned triangles = 0, draws = 0;
    rig->Frame(&triangles, &draws); // warm: effects, buffers, shaders
    for (auto _ : state)
        rig->Frame(&triangles, &draws);
    state.SetLabel(name);
    state.counters["triangles"] = triangles;
    state.counters["draw_calls"] = draws;
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AirplanesFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    rig.reset(); // before the platform's own objects go at exit
    benchmark::Shutdown();
    return 0;
}
