// Loading a scene pack of 200 objects and 100 000 triangles (time, peak
// memory, the vertex-cache miss ratio of its meshes before and after the
// load's reordering) and one frame of that scene on the recording device:
// hierarchy update, culling, sorting and submission.
#include "Scene.pb.h"

#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>

#include <d3d9/recording_device.h>

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace {

// Twenty columns and ten rows of tiles in MakePack; BM_LoadScenePack also divides its sums by this
// number.
constexpr int kObjects = 200;
constexpr int kGrid = 16; // 16 x 16 quads: 512 triangles an object, 102 400 in all

class MemoryStorage final : public Storage::IStorage {
public:
    std::string pack;
    Storage::IStorageFile* Open(const char* name) override
    {
        // Only the pack is known here. Any other name gives null, and Enumerate below reports
        // success without adding a name, so this storage offers no effect files.
        if (std::string(name) != "bench.SSS")
            return nullptr;
        return new Storage::CResourceFile(reinterpret_cast<const unsigned char*>(pack.data()), int(pack.size()));
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>*) override { return true; }
};

void SetColor(ScenePack::Color* c, float v)
{
    c->set_r(v);
    c->set_g(v);
    c->set_b(v);
    c->set_a(1);
}

// Adds one key at time 0 with no rotation, the translation in the last row. It appends, so it is
// called once for each object.
void SetFrame(ScenePack::ObjectProperties* o, float x, float y, float z)
{
    auto* f = o->add_matrixframe();
    f->set_time(0);
    const float m[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1 };
    for (float v : m)
        f->mutable_matrix()->add_values(v);
}

// A wavy grid whose triangles and vertices come in shuffled order, as an
// exporter that ignores the vertex cache would leave them.
std::vector<std::vector<uint32_t>> g_InputIndices;

// Must run only once in the process, because it also appends to g_InputIndices; the static in
// Shared sees to that.
std::string MakePack()
{
    // A fixed seed gives the same shuffles at each run with the same standard library, so that
    // timings and miss ratios can be compared.
    std::mt19937 random(7);
    ScenePack::Scene pack;
    auto* m = pack.add_material();
    m->set_name("Ground");
    SetColor(m->mutable_diffuse(), 0.8f);
    SetColor(m->mutable_ambient(), 0.8f);
    SetColor(m->mutable_specular(), 0);
    SetColor(m->mutable_emissive(), 0);
    m->set_power(0);
    m->set_twosided(false);
    const int n = kGrid + 1;
    for (int o = 0; o < kObjects; ++o) {
        auto* g = pack.add_geomobject();
        g->mutable_object()->set_name("Tile" + std::to_string(o));
        // Every tenth tile is a root and the nine after it are its children: Tile23 hangs below
        // Tile20. That makes 20 families for the hierarchy update to walk.
        if (o % 10)
            g->mutable_object()->set_parentname("Tile" + std::to_string(o - o % 10));
        SetFrame(g->mutable_object(), float(o % 20) * 40.0f - 400.0f, float(o / 20) * 40.0f + 20.0f, 0);
        // Maps a grid point to the slot its vertex is stored in. Vertices and indices both go
        // through it, so the shape stays whole while neighbours end up far apart in the buffer.
        std::vector<int> order(size_t(n * n));
        for (int i = 0; i < n * n; ++i)
            order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        // Starts at zero, so the normal's x and y, which the loop does not write, stay 0 and every
        // normal is (0, 0, 1).
        std::vector<float> vertices(size_t(n * n) * 8);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                float* v = &vertices[size_t(order[size_t(y * n + x)]) * 8];
                v[0] = float(x) * 2;
                v[1] = float(y) * 2;
                // The object number shifts the wave, so neighbouring tiles do not carry the same
                // heights.
                v[2] = std::sin(float(x + y + o) * 0.3f);
                v[5] = 1;
                v[6] = float(x) / kGrid;
                v[7] = float(y) / kGrid;
            }
        std::vector<std::array<uint16_t, 3>> triangles;
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                // A tile has 17 * 17 = 289 vertices, so its indices fit in 16 bits.
                auto at = [&](int xx, int yy) { return uint16_t(order[size_t(yy * n + xx)]); };
                // Both triangles of a quad wind the same way, clockwise seen from above. Keep that
                // when changing the corners.
                triangles.push_back({ at(x, y), at(x, y + 1), at(x + 1, y + 1) });
                triangles.push_back({ at(x, y), at(x + 1, y + 1), at(x + 1, y) });
            }
        // Whole triangles are shuffled, not single indices, which keeps each one's corners and
        // winding.
        std::shuffle(triangles.begin(), triangles.end(), random);
        std::vector<uint16_t> indices;
        for (const auto& t : triangles)
            indices.insert(indices.end(), t.begin(), t.end());
        // Kept in object order, so entry o belongs to the tile named with o, for BM_LoadScenePack
        // to measure against the loaded mesh. Widened to 32 bits, as MissRatio takes them.
        g_InputIndices.emplace_back(indices.begin(), indices.end());
        auto* frame = g->add_meshframe();
        frame->set_time(0);
        auto* mesh = frame->add_mesh();
        mesh->set_materialname("Ground");
        mesh->set_vertexformat(0x112);
        mesh->set_numvertices(n * n);
        mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * 4));
        mesh->set_numindices(int(indices.size()));
        mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
    }
    auto* light = pack.add_light();
    light->mutable_object()->set_name("Sun");
    SetFrame(light->mutable_object(), 0, 0, 500);
    light->set_type(ScenePack::Light::DIRECTIONAL);
    SetColor(light->mutable_diffuse(), 1);
    SetColor(light->mutable_specular(), 1);
    SetColor(light->mutable_ambient(), 0);
    auto* camera = pack.add_camera();
    camera->mutable_object()->set_name("Cam");
    auto* f = camera->mutable_object()->add_matrixframe();
    f->set_time(0);
    // The rows are right, up, backward and position: the camera stands at (0, -50, 30) and looks
    // along +y over the tiles, with z up.
    const float view[16] = { 1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, -50, 30, 1 };
    for (float v : view)
        f->mutable_matrix()->add_values(v);
    // Depth comes out as (1.001 z - 1.001) / z: 0 at z = 1 and 1 at about z = 1,001. The scales 1
    // and 1.333 give 90 degrees across at the 4:3 shape of the back buffer.
    const float p[16] = { 1.0f, 0, 0, 0, 0, 1.333f, 0, 0, 0, 0, 1.001f, 1, 0, 0, -1.001f, 0 };
    for (float v : p)
        camera->mutable_projectionmatrix()->add_values(v);
    std::string bytes;
    pack.SerializeToString(&bytes);
    return bytes;
}

// The device, state manager and storage that the benchmarks need. The storage is registered by
// address, so a Fixture must not move, and its pack is filled before anything can load it.
struct Fixture {
    Fixture()
    {
        g_Log.SetLineLimit(0);
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 640;
        pp.BackBufferHeight = 480;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::CallLog* log = nullptr;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        // Recording is off, so that the frames are timed without the cost of logging each call.
        log->SetEnabled(false);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        storage.pack = MakePack();
        GetMainStorage()->AddStorage(&storage, true);
    }
    IDirect3DDevice9* device;
    MemoryStorage storage;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// Vertices transformed for each triangle with a cache of 16 entries: 3 when nothing is reused. A
// tile cannot go below 289 / 512, about 0.56, since each vertex is needed at least once.
double MissRatio(const std::vector<uint32_t>& indices, size_t vertices)
{
    return meshopt_analyzeVertexCache(indices.data(), indices.size(), vertices, 16, 0, 0).acmr;
}

// The meshes of a scene dropping their buffers at once (a scene deleted,
// refused copies, tangent builds): the next upload takes the dropped handles
// out of the pool's list.
void BM_DroppedBufferHandlesLeaveThePool(benchmark::State& state)
{
    Shared();
    const size_t count = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<VertexBufferPtr> handles;
        for (size_t i = 0; i < count; ++i)
            handles.push_back(CVertexBufferManager::GetInstance()->CreateBuffer(
                96, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "Bench"));
        // Done before the others are dropped and outside the timing, so that the last buffer's
        // first upload is not what gets measured.
        handles.back()->Update();
        // Leaves only the last handle; its neighbours all go in one stroke.
        handles.erase(handles.begin(), handles.end() - 1);
        // Marks the survivor as changed, so the timed Update has an upload to do.
        handles.back()->MarkChanged();
        state.ResumeTiming();
        handles.back()->Update();
        state.PauseTiming();
        // The last handle goes before its manager is destroyed, and the next iteration starts from
        // a new manager with nothing left over.
        handles.clear();
        CVertexBufferManager::DestroyInstance();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DroppedBufferHandlesLeaveThePool)->Arg(8192)->Arg(32768)->Unit(benchmark::kMillisecond);

// A scene of many geometry objects deleted: each leaves the program-wide
// object information page, in the order the scene holds them (by name).
void BM_ManyObjectsLeaveTheInformationPage(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // The map sorts names as text, so Part10 goes before Part2 and the deletion order differs
        // from the order of creation. The map's own release at the end of the loop body is timed
        // too.
        std::map<std::string, GeomObject*> objects;
        for (size_t i = 0; i < count; ++i) {
            const std::string name = "Part" + std::to_string(i);
            objects.emplace(name, new GeomObject(name));
        }
        state.ResumeTiming();
        for (auto& [name, object] : objects)
            delete object;
    }
}
BENCHMARK(BM_ManyObjectsLeaveTheInformationPage)->Arg(65536)->Arg(4 * 65536)->Unit(benchmark::kMillisecond);

void BM_LoadScenePack(benchmark::State& state)
{
    Fixture& f = Shared();
    double before = 0, after = 0;
    for (auto _ : state) {
        // The scene is made and destroyed inside the timed part, so the figure covers both as well
        // as the load; only the measuring of the indices is paused.
        Scene scene(f.device);
        scene.Load("bench.SSS", nullptr);
        state.PauseTiming();
        // Cleared for each load, so the averages below are those of the last iteration over its
        // 200 meshes.
        before = after = 0;
        for (int o = 0; o < kObjects; ++o) {
            Mesh* mesh = scene.FindGeomObject("Tile" + std::to_string(o))->GetMesh(0);
            std::vector<uint32_t> loaded(mesh->GetIndices().begin(), mesh->GetIndices().end());
            before += MissRatio(g_InputIndices[size_t(o)], mesh->GetVertexCount32());
            after += MissRatio(loaded, mesh->GetVertexCount32());
        }
        state.ResumeTiming();
    }
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is the high-water mark of the whole process, in KiB on Linux, so it also covers
    // the fixture and any benchmark that ran earlier.
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["acmr_before"] = before / kObjects;
    state.counters["acmr_after"] = after / kObjects;
    state.counters["pack_MiB"] = double(f.storage.pack.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadScenePack)->Unit(benchmark::kMillisecond);

// Asks Shared for the device in its initializer, so the storage is registered before Load runs.
// This also finishes the fixture first, which means it is destroyed after the scene.
struct LoadedScene {
    LoadedScene()
        : scene(Shared().device)
    {
        scene.Load("bench.SSS", nullptr);
    }
    Scene scene;
};

// One scene loaded at first use and kept for the three frame benchmarks, so loading stays out of
// their loops.
LoadedScene& Loaded()
{
    static LoadedScene loaded;
    return loaded;
}

// Nothing is moved between iterations, so this is the cost of walking an unchanged hierarchy.
void BM_FrameHierarchyUpdate(benchmark::State& state)
{
    Scene& scene = Loaded().scene;
    for (auto _ : state)
        scene.GetRoot()->Update();
}
BENCHMARK(BM_FrameHierarchyUpdate)->Unit(benchmark::kMicrosecond);

void BM_FrameSortKeysAndSort(benchmark::State& state)
{
    Scene& scene = Loaded().scene;
    scene.GetCamera()->Apply(Shared().device);
    // A reference to the queue's own list, so the sort reorders it in place. With the camera
    // still, the iterations after the first sort a list that is already in order.
    auto& parts = scene.GetRenderQueue().GetParts();
    for (auto _ : state) {
        for (RenderQueueObjectPart* p : parts)
            p->PrepareSortKey();
        std::sort(parts.begin(), parts.end(), CompareRenderQueueParts);
    }
}
BENCHMARK(BM_FrameSortKeysAndSort)->Unit(benchmark::kMicrosecond);

void BM_FrameWhole(benchmark::State& state)
{
    Scene& scene = Loaded().scene;
    // The count is global and keeps growing over frames, so it starts from zero here and is
    // divided by the iterations below.
    Mesh::ResetDrawCount();
    for (auto _ : state)
        scene.Render();
    state.counters["draws_per_frame"] = double(Mesh::GetDrawCount()) / double(state.iterations());
}
BENCHMARK(BM_FrameWhole)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
