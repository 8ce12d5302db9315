// The per-frame update of the scripted units: every unit walks from one
// random surface node to the next over a 128 x 128-cell surface (path
// searches, path following, collision handling and the behaviour
// coroutines), with 3 units as in the show and with 200. Besides, what a
// script's long custom path costs a position asked of it, what a long
// animation set without loop costs the frame that plays its next entry, and
// what the end of a script that wrapped many scene objects costs.
#include "Scene.pb.h"

#include <Engine/BezierPath.h>
#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>
#include <Engine/Timer.h>
#include <Engine/TuningControl.h>
#include <Engine/Unit.h>
#include <Engine/UnitController.h>
#include <Engine/UnitManager.h>

#include <d3d9/recording_device.h>

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

class MemoryStorage final : public Storage::IStorage {
public:
    std::map<std::string, std::string> files;
    Storage::IStorageFile* Open(const char* name) override
    {
        auto it = files.find(name);
        if (it == files.end())
            return nullptr;
        return new Storage::CResourceFile(
            reinterpret_cast<const unsigned char*>(it->second.data()), int(it->second.size()));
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

void SetFrame(
    ScenePack::ObjectProperties* o, const std::string& name, const std::string& parent, float x, float y, float z)
{
    o->set_name(name);
    if (!parent.empty())
        o->set_parentname(parent);
    auto* f = o->add_matrixframe();
    f->set_time(0);
    const float m[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1 };
    for (float v : m)
        f->mutable_matrix()->add_values(v);
}

struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};

void SetMesh(ScenePack::Mesh* mesh, const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices)
{
    mesh->set_materialname("Paint");
    mesh->set_vertexformat(0x112);
    mesh->set_numvertices(int(vertices.size()));
    mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex)));
    mesh->set_numindices(int(indices.size()));
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
}

// A floor of 1024 x 1024 (cells of 8 at 128 x 128, near the largest grid a
// script may have made) and one box figure a unit.
std::string MakePack(int units)
{
    ScenePack::Scene pack;
    auto* m = pack.add_material();
    m->set_name("Paint");
    SetColor(m->mutable_diffuse(), 1);
    SetColor(m->mutable_ambient(), 1);
    SetColor(m->mutable_specular(), 0);
    SetColor(m->mutable_emissive(), 0);
    m->set_power(0);
    m->set_twosided(false);
    auto* floor = pack.add_geomobject();
    SetFrame(floor->mutable_object(), "Floor", "", 0, 0, 0);
    auto* frame = floor->add_meshframe();
    frame->set_time(0);
    const float h = 512;
    SetMesh(frame->add_mesh(),
        { { -h, -h, 0, 0, 0, 1, 0, 0 }, { h, -h, 0, 0, 0, 1, 1, 0 }, { h, h, 0, 0, 0, 1, 1, 1 },
            { -h, h, 0, 0, 0, 1, 0, 1 } },
        { 0, 1, 2, 0, 2, 3 });
    for (int i = 0; i < units; ++i) {
        const std::string name = "Walker" + std::to_string(i);
        const float x = -480.0f + float(i % 20) * 48, y = -480.0f + float(i / 20) * 48;
        SetFrame(pack.add_geomobject()->mutable_object(), name, "", x, y, 0);
        auto* box = pack.add_geomobject();
        SetFrame(box->mutable_object(), name + "Mesh", name, 0, 0, 1);
        auto* boxFrame = box->add_meshframe();
        boxFrame->set_time(0);
        std::vector<Vertex> v;
        for (int k = 0; k < 8; ++k)
            v.push_back({ k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f, 0, 0, 1, 0, 0 });
        SetMesh(boxFrame->add_mesh(), v,
            { 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7,
                3 });
    }
    std::string out;
    pack.SerializePartialToString(&out);
    return out;
}

std::string ReadSource(const char* name)
{
    std::ifstream file(std::string(AEROLUME_CONTENT_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string UnitsScript(int units, const std::string& extra = "")
{
    return "UnitSurface = 'Floor'\nWidthCells = 128\nHeightCells = 128\n"
           "function lua_Proxy:Init() MainScene = self:GetScene() end\n"
           "function lua_Proxy:Render() end\nfunction UnitManager:Destroy() end\n"
           "function Unit:Wander()\n"
           "  while true do\n"
           "    local p = self:GetRandomSurfacePositionEx(self:GetPosition()[1], self:GetPosition()[2], 0, 20, 80)\n"
           "    for i = 1, 300 do\n"
           "      self:FollowPath(p[1], p[2], p[3])\n"
           "      if self:OnPosition() then break end\n"
           "      self:Continue()\n"
           "    end\n"
           "    self:Continue()\n"
           "  end\n"
           "end\n"
           "function UnitManager:Init()\n"
           "  for i = 0, "
        + std::to_string(units - 1)
        + " do\n"
          "    local name = 'Walker' .. i\n"
          "    self:AddUnit(name, name .. 'Mesh', name, 'Wander')\n"
          "    local u = self:GetUnit(name)\n"
          "    u:SetSpeed(20); u:AllowAvoidingCollisions(true)\n"
          "  end\n"
        + extra + "end\n";
}

struct World {
    explicit World(int units, const std::string& extra = "")
    {
        g_Log.SetLineLimit(0);
        SetDeterministicTimeMode();
        GetGlobalTimer()->SetSpeed(0.02f);
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 640;
        pp.BackBufferHeight = 480;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::CallLog* log = nullptr;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        log->SetEnabled(false);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        storage.files["units.SSS"] = MakePack(units);
        storage.files["UnitUtil.lua"] = ReadSource("UnitUtil.lua");
        storage.files["Units.lua"] = UnitsScript(units, extra);
        GetMainStorage()->AddStorage(&storage, true);
        scene = std::make_unique<Scene>(device);
        scene->Load("units.SSS", nullptr);
        srand(3);
        controller = std::make_unique<UnitController>();
        controller->Init(scene.get(), &tuning, "Units.lua", "UnitSurface.bin");
    }
    ~World()
    {
        controller.reset();
        scene.reset();
        GetMainStorage()->RemoveStorage(&storage);
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        device->Release();
    }
    IDirect3DDevice9* device = nullptr;
    MemoryStorage storage;
    TuningControl tuning;
    std::unique_ptr<Scene> scene;
    std::unique_ptr<UnitController> controller;
};

void BM_UnitsFrame(benchmark::State& state)
{
    World world(int(state.range(0)));
    if (!world.controller->IsInitialized()
        || world.controller->GetUnitManager()->GetUnits().size() != size_t(state.range(0))) {
        state.SkipWithError("the units did not start");
        return;
    }
    for (auto _ : state) {
        GetGlobalTimer()->Tick();
        world.controller->Update();
    }
    state.counters["units"] = double(state.range(0));
}
BENCHMARK(BM_UnitsFrame)->Arg(3)->Arg(200)->Unit(benchmark::kMicrosecond);

// Positions asked of a custom path of N points (as SetPositionOnPath asks
// them), at 1,024 distances spread over its length: the path is resampled
// into three spline points a Bezier segment, so 32,000 points make about
// 96,000 spline segments.
void BM_CustomPathPosition(benchmark::State& state)
{
    CBezierPath path;
    const int n = int(state.range(0));
    for (int i = 0; i < n; ++i)
        path.AddPoint(D3DXVECTOR3(float(i) * 4.0f, float(i % 7) * 3.0f, float(i % 3)));
    const float length = path.GetLength();
    std::vector<float> distances(1024);
    uint32_t seed = 12345;
    for (float& d : distances) {
        seed = seed * 1664525u + 1013904223u;
        d = length * float(seed >> 8) / float(1u << 24);
    }
    size_t i = 0, found = 0;
    for (auto _ : state) {
        D3DXVECTOR3 p;
        found += path.GetPosition(distances[i++ % distances.size()], p) ? 1 : 0;
        benchmark::DoNotOptimize(p);
    }
    if (found != i)
        state.SkipWithError("a distance within the path gave no position");
    state.counters["spline segments"] = double(path.GetSpline().GetSegmentCount());
}
BENCHMARK(BM_CustomPathPosition)->Arg(1000)->Arg(32000)->Unit(benchmark::kMicrosecond);

// One frame of a unit whose animation set without loop holds N entries of a
// zero-length animation, so that every frame plays the next one and drops
// the one played; an entry is added back each frame to keep the set at N.
void BM_AnimationSetFrame(benchmark::State& state)
{
    World world(1,
        "  Walker0:AddMatrixAnimation('Blink', 0, 0)\n"
        "  Walker0:SetUseAnimationSet(true)\n");
    if (!world.controller->IsInitialized() || world.controller->GetUnitManager()->GetUnits().size() != 1) {
        state.SkipWithError("the unit did not start");
        return;
    }
    CUnit* unit = world.controller->GetUnitManager()->GetUnits()[0];
    const size_t n = size_t(state.range(0));
    for (size_t i = 0; i < n; ++i)
        unit->AddAnimationToSet("Blink");
    size_t frames = 0, dropped = 0;
    for (auto _ : state) {
        GetGlobalTimer()->Tick();
        world.controller->Update();
        ++frames;
        dropped += n - unit->GetAnimationSetSize();
        while (unit->GetAnimationSetSize() < n)
            unit->AddAnimationToSet("Blink");
    }
    if (dropped < frames / 2)
        state.SkipWithError("the set did not move on");
    state.counters["entries"] = double(n);
    state.counters["dropped a frame"] = frames ? double(dropped) / double(frames) : 0.0;
}
BENCHMARK(BM_AnimationSetFrame)->Arg(1000)->Arg(2000000)->Unit(benchmark::kMicrosecond);

// A set without loop of N entries played to its end, one entry a call as a
// frame plays it: the time of all N, so that whatever is done only now and
// then while the set runs down counts too.
void BM_AnimationSetRunsDown(benchmark::State& state)
{
    World world(1, "  Walker0:AddMatrixAnimation('Blink', 0, 0)\n");
    if (!world.controller->IsInitialized() || world.controller->GetUnitManager()->GetUnits().size() != 1) {
        state.SkipWithError("the unit did not start");
        return;
    }
    CUnit* unit = world.controller->GetUnitManager()->GetUnits()[0];
    const size_t n = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < n; ++i)
            unit->AddAnimationToSet("Blink");
        state.ResumeTiming();
        for (size_t i = 0; i < n; ++i)
            benchmark::DoNotOptimize(unit->AdvanceAnimationSet());
        if (unit->GetAnimationSetSize() != 0) {
            state.SkipWithError("the set did not run down");
            return;
        }
    }
    state.counters["entries"] = double(n);
    state.counters["per entry"]
        = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnimationSetRunsDown)->Arg(1000)->Arg(20000)->Arg(2000000)->Unit(benchmark::kMillisecond);

// The end of a units script whose scene wrappers number N: each object
// copied and looked up once by name (a wrapper each), then the controller's
// teardown, which lets every wrapper go.
void BM_ScriptObjectsAtTheEnd(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto world = std::make_unique<World>(1);
        lua_State* L = world->controller->GetLuaState();
        const std::string made = "local o = MainScene:GetObject('Walker0Mesh') for i = 1, " + std::to_string(n)
            + " do o:Clone('_' .. i) end for i = 1, " + std::to_string(n)
            + " do MainScene:GetObject('Walker0Mesh_' .. i) end";
        if (luaL_dostring(L, made.c_str()) != 0) {
            state.SkipWithError(lua_tostring(L, -1));
            return;
        }
        state.ResumeTiming();
        world->controller.reset();
        state.PauseTiming();
        world.reset();
        state.ResumeTiming();
    }
    state.counters["wrappers"] = double(n);
}
BENCHMARK(BM_ScriptObjectsAtTheEnd)->Arg(32768)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
