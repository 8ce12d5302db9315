// Frame time of the airplanes pack over the landscape at 1280x720: the
// landscape "aerolumeairplane.SSS" with its sky "Skybox1024.sss" from its
// "Camera01", then over a fresh depth buffer the three main airplanes in
// formation from the first group camera, from the tracking camera behind
// them and from the first airplane's cockpit, with the triangles and draw
// calls of each frame. The packs are the baked ones and the effects
// saver_player's own (its resources), the advanced aircraft materials
// switched to the bump-mapped effects as the show switches them; the
// propellers as at low revolutions.
//
//   SDL_VIDEODRIVER=offscreen build/bench/aircraft/bench_aircraft
//   (AEROLUME_AIRCRAFT_PICTURES=<folder> keeps each camera's last frame as a PNG)
#include "PackView.h"
#include "aircraft.h"
#include "aircraft_support.h"
#include "encoders.h"
#include "files.h"

#include "SceneTestSupport.h"

#include <Engine/Camera.h>
#include <Engine/GeomObject.h>
#include <Engine/Material.h>
#include <Engine/Mesh.h>
#include <Engine/Scene.h>
#include <Engine/ScreensaverServices.h>
#include <Engine/Storage.h>
#include <Engine/TexMap.h>

#include <benchmark/benchmark.h>

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdlib>
#include <memory>

namespace {

namespace ac = content::aircraft;
namespace kit = content::pack;

const char* const kCameras[] = { "Camera1_8", "tracking_camera01", "Camera_SC1_cockpit01" };

struct Rig {
    std::unique_ptr<content::preview::PackView> view;
    scene_test::MemoryStorage storage;
    std::unique_ptr<Scene> scene;
    IDirect3DCubeTexture9* environment = nullptr;

    Rig()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        view = std::make_unique<content::preview::PackView>(1280, 720, std::vector<std::string> { CONTENT_DIR });
        if (!view->LoadScene("aerolumeairplane.SSS").empty() || !view->LoadSky("Skybox1024.sss").empty()
            || !view->UseCamera("Camera01"))
            std::abort();
        IDirect3DDevice9* device = view->GetDevice();
        GetMainStorage()->AddStorage(&storage, true);
        if (Storage::IStorageFile* file = GetMainStorage()->Open("Environment.dds")) {
            const int size = file->GetSize();
            D3DXCreateCubeTextureFromFileInMemory(device, file->GetData(size), UINT(size), &environment);
            GetMainStorage()->Close(file);
        }

        // The airplanes with a sun of their own (the show lends them the
        // landscape's light).
        kit::PackBuilder sun;
        kit::LightSpec light;
        light.type = ScenePack::Light::DIRECTIONAL;
        light.diffuse = { 1.0f, 0.95f, 0.85f, 1 };
        sun.AddLight("Omni01", "", kit::Matrix::LookAt({ -3000, 2000, 4000 }, { 0, 0, 0 }), light);
        sun.SetAmbient({ 0.47f, 0.61f, 0.67f, 1 });
        const kit::Bytes sunBytes = sun.Serialize();
        storage.files["sun.SSS"] = std::string(sunBytes.begin(), sunBytes.end());
        scene = std::make_unique<Scene>(device);
        scene->Load("sun.SSS", nullptr);
        scene->Load(ac::kFlightPackName, nullptr);
        if (!aircraft_test::UseBumpedAircraftMaterials(*scene, environment).empty())
            std::abort();
        for (int n = 1; n <= 3; ++n)
            for (const char* set : { "_01", "_02", "_03", "_side" })
                if (Material* m = scene->FindMaterial("Propeller_SC" + std::to_string(n) + set))
                    static_cast<DiffuseMap*>(m->GetMap(MAP_DIFFUSE))
                        ->SetAlphaFactor(std::string(set) == "_01" ? 255 : 0);
        CDeviceStateManager::GetInstance()->SetRenderState(
            D3DRS_AMBIENT, D3DCOLOR_COLORVALUE(0.47f, 0.61f, 0.670001f, 1.0f));
        view->SetOverlay(scene.get());
    }
    ~Rig()
    {
        view->SetOverlay(nullptr);
        scene.reset();
        if (environment)
            environment->Release();
        GetMainStorage()->RemoveStorage(&storage);
        view.reset();
    }

    void Frame(unsigned* triangles, unsigned* draws)
    {
        const content::preview::FrameStats stats = view->Render();
        view->Finish();
        *triangles = stats.triangles;
        *draws = stats.drawCalls;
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
    // AEROLUME_AIRCRAFT_PICTURES=<folder> keeps the last frame of each camera.
    if (const char* folder = std::getenv("AEROLUME_AIRCRAFT_PICTURES"))
        content::WriteIfChanged(
            std::string(folder) + "/bench_" + name + ".png", content::EncodePng(rig->view->ReadPixels()));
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
