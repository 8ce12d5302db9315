// Culling 2,000 static objects: the scene's quadtree against the camera's
// frustum alone, and whole frames on the recording device with the tree on
// and off (the draws per frame show what the tree saves).
#include "Scene.pb.h"

#include <Engine/BufferManager.h>
#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Mesh.h>
#include <Engine/Octree.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>

#include <d3d9/recording_device.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 45; // 45 x 45 = 2,025 static boxes
// The boxes are 4 wide, so neighbours stand 16 apart, and the field runs from 0 to 44 * 20 = 880
// along both x and y.
constexpr float kSpacing = 20.0f;

// The pack and one plain effect (the material colour alone), from memory.
class PackStorage final : public Storage::IStorage {
public:
    std::string pack;
    // The first stage passes the diffuse colour and alpha straight through and the second ends the
    // chain, so drawing with this effect needs no texture.
    std::string effect = R"~(<Effect><Name>BasicPlain</Name><Condition></Condition><Technique><Name>Plain</Name><Pass>
<Stage><TextureStageState State="ColorOp" Value="SelectArg1"/><TextureStageState State="ColorArg1" Value="Diffuse"/>
<TextureStageState State="AlphaOp" Value="SelectArg1"/><TextureStageState State="AlphaArg1" Value="Diffuse"/></Stage>
<Stage><TextureStageState State="ColorOp" Value="Disable"/><TextureStageState State="AlphaOp" Value="Disable"/></Stage>
</Pass></Technique></Effect>)~";
    // Names are compared exactly, and a name this storage does not hold gives null. A file that is
    // returned has to come back through Close, which deletes it.
    Storage::IStorageFile* Open(const char* name) override
    {
        const std::string* text = std::string(name) == "field.SSS" ? &pack
            : std::string(name) == "Plain.xml"                     ? &effect
                                                                   : nullptr;
        if (!text)
            return nullptr;
        // The file is built over the bytes of a member string, so that string should not be
        // changed while a file on it is open.
        return new Storage::CResourceFile(reinterpret_cast<const unsigned char*>(text->data()), int(text->size()));
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char* pattern, std::vector<std::string>* names) override
    {
        // std::regex cannot be built from a null pointer, hence the fallback. regex_match wants
        // the whole name to fit the pattern, not a part of it. The pack is never listed, only the
        // effect.
        if (std::regex_match("Plain.xml", std::regex(pattern ? pattern : "")))
            names->push_back("Plain.xml");
        return true;
    }
};

// Appends sixteen values and clears nothing, so it must be called once for a matrix message that
// is still empty.
void SetMatrix(ScenePack::Matrix* m, const float* values)
{
    for (int i = 0; i < 16; ++i)
        m->add_values(values[i]);
}

// A box of half size 2 (8 corners, 12 triangles): only its bounds matter here.
void BoxMesh(ScenePack::Mesh* mesh)
{
    std::vector<float> v;
    // The low three bits of i pick the signs of x, y and z: corner 5 (binary 101) is (2, -2, 2).
    for (int i = 0; i < 8; ++i) {
        const float p[3] = { (i & 1) ? 2.0f : -2.0f, (i & 2) ? 2.0f : -2.0f, (i & 4) ? 2.0f : -2.0f };
        // Eight floats a vertex: position, a normal pointing out through the corner (components of
        // 1 or -1, not of unit length) and a zero texture coordinate.
        v.insert(v.end(), { p[0], p[1], p[2], p[0] / 2, p[1] / 2, p[2] / 2, 0, 0 });
    }
    // Two triangles a face. The first six indices use corners 0 to 3, those with the third bit
    // clear, which is the face at z = -2.
    const std::vector<uint16_t> idx = { 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6,
        0, 6, 4, 1, 5, 7, 1, 7, 3 };
    mesh->set_materialname("Stone");
    // The format has to agree with the eight floats written for each vertex above; change the two
    // together.
    mesh->set_vertexformat(0x112);
    mesh->set_numvertices(8);
    // The pack stores raw bytes: 8 vertices of 32 bytes make 256 here, and the 36 indices of two
    // bytes below make 72.
    mesh->set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
    mesh->set_numindices(int(idx.size()));
    mesh->set_indices(std::string(reinterpret_cast<const char*>(idx.data()), idx.size() * 2));
}

// Builds the whole scene as a message and returns it serialized, so the benchmarks go through the
// same loading path as a pack read from storage.
std::string MakeField()
{
    ScenePack::Scene pack;
    auto* m = pack.add_material();
    m->set_name("Stone");
    for (ScenePack::Color* c :
        { m->mutable_diffuse(), m->mutable_ambient(), m->mutable_specular(), m->mutable_emissive() }) {
        // A mutable_ accessor returns the same pointer at each call, so comparing pointers tells
        // which colour this is: diffuse and ambient get 0.5, specular and emissive 0.
        const float v = c == m->mutable_diffuse() || c == m->mutable_ambient() ? 0.5f : 0.0f;
        c->set_r(v);
        c->set_g(v);
        c->set_b(v);
        c->set_a(1);
    }
    m->set_power(0);
    m->set_twosided(false);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            auto* g = pack.add_geomobject();
            // Names are numbered row by row, which keeps them unique: x = 3, y = 2 gives Stone93,
            // placed at (60, 40, 0).
            g->mutable_object()->set_name("Stone" + std::to_string(y * kSide + x));
            auto* f = g->mutable_object()->add_matrixframe();
            f->set_time(0);
            // The translation stands in the last row, as Direct3D's row vectors want it.
            const float t[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(x) * kSpacing, float(y) * kSpacing, 0, 1 };
            SetMatrix(f->mutable_matrix(), t);
            auto* frame = g->add_meshframe();
            frame->set_time(0);
            BoxMesh(frame->add_mesh());
        }
    // A camera in one corner of the field looking along its diagonal, 60
    // degrees wide, seeing about a third of it within its far plane.
    auto* camera = pack.add_camera();
    camera->mutable_object()->set_name("Walker");
    auto* f = camera->mutable_object()->add_matrixframe();
    f->set_time(0);
    // Rows of the camera's frame: right, up, backward (it looks down its -z), position.
    D3DXVECTOR3 forward(1, 1, -0.05f), up(0, 0, 1), right;
    D3DXVec3Normalize(&forward, &forward);
    // The first up is only a helper. Crossing forward with it gives a level right vector, about
    // (0.71, -0.71, 0), and the second cross product replaces up with one at right angles to both.
    // That one needs no normalizing, since its two factors are perpendicular unit vectors.
    D3DXVec3Cross(&right, &forward, &up);
    D3DXVec3Normalize(&right, &right);
    D3DXVec3Cross(&up, &right, &forward);
    const float world[16]
        = { right.x, right.y, right.z, 0, up.x, up.y, up.z, 0, -forward.x, -forward.y, -forward.z, 0, -20, -20, 10, 1 };
    SetMatrix(f->mutable_matrix(), world);
    D3DXMATRIX projection;
    // D3DX takes the angle as the vertical one, and the aspect is that of the 640x480 back buffer.
    // The far plane at 500 cuts well into the field, whose diagonal is about 1,245 long.
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3, 4.0f / 3.0f, 1.0f, 500.0f);
    // The sixteen floats of a D3DXMATRIX lie in a row from _11, row by row, the order SetMatrix
    // copies.
    SetMatrix(camera->mutable_projectionmatrix(), &projection._11);
    std::string bytes;
    pack.SerializeToString(&bytes);
    return bytes;
}

// Everything the benchmarks share: device, storage and the loaded scene. The main storage is given
// the address of a member, so a Field must stay where it was built. The scene is declared last and
// therefore destroyed first, while the storage it was loaded from still exists.
struct Field {
    Field()
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 640;
        pp.BackBufferHeight = 480;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::CallLog* log = nullptr;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        // With the log off, the timed frames do not pay for writing down each device call.
        log->SetEnabled(false);
        // The instance has to be set before the next line fetches it to apply the default states.
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        // The pack must be filled before Load asks the storage for it, and the tree can only be
        // built once Load has created the objects.
        storage.pack = MakeField();
        GetMainStorage()->AddStorage(&storage, true);
        scene = std::make_unique<Scene>(device);
        scene->Load("field.SSS", nullptr);
        scene->BuildOctree();
        scene->GetCamera()->Apply(device);
    }
    IDirect3DDevice9* device;
    PackStorage storage;
    std::unique_ptr<Scene> scene;
};

// Built at the first call. The benchmarks call it ahead of their timed loops, so loading never
// counts in a measurement. They all get the same scene, so one that changes a setting has to put
// it back.
Field& Shared()
{
    static Field field;
    return field;
}

void BM_OctreeCull(benchmark::State& state)
{
    Scene& scene = *Shared().scene;
    scene.GetCamera()->Apply(Shared().device);
    for (auto _ : state)
        scene.CullStaticObjects();
    state.counters["static_objects"] = double(scene.GetOctree()->GetStaticObjects().size());
    state.counters["culled"] = double(scene.GetCulledStaticObjectCount());
    // Items are all static objects for each cull, whether tested singly or passed over with their
    // node, so the rate can be compared across field sizes.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scene.GetOctree()->GetStaticObjects().size()));
}
BENCHMARK(BM_OctreeCull)->Unit(benchmark::kMicrosecond);

// The whole frame: arg 1 with the tree, 0 without (every mesh then tests
// its own box against the frustum).
void BM_FrameOfStaticField(benchmark::State& state)
{
    Scene& scene = *Shared().scene;
    scene.SetOctreeEnabled(state.range(0) != 0);
    // The draw count is global and adds up over frames, so it is cleared before the loop and
    // divided by the iterations after it.
    Mesh::ResetDrawCount();
    for (auto _ : state)
        scene.Render();
    state.counters["draws_per_frame"] = double(Mesh::GetDrawCount()) / double(state.iterations());
    // The scene is shared, so the tree is switched on again for whatever runs next.
    scene.SetOctreeEnabled(true);
}
BENCHMARK(BM_FrameOfStaticField)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Building the tree of a scene whose objects' meshes are skinned by many
// bones over many objects (arg: the objects, each mesh naming 256 of them as
// bones): the tree looks each bone's object up once.
void BM_OctreeBuildOverManyBones(benchmark::State& state)
{
    // Called for its side effects: the device, the state manager and the storage must exist before
    // a scene is made.
    Shared();
    const int objects = int(state.range(0));
    struct Skinned {
        float x, y, z, w0, w1, w2;
        uint8_t idx[4];
        float nx, ny, nz, u, v;
    };
    // Each vertex hangs wholly on its first bone (0, 1 or 2). The unused slots name 255, the last
    // of the 256 bones given below.
    const Skinned triangle[3] = { { 0, 0, 0, 1, 0, 0, { 0, 255, 255, 255 }, 0, 0, 1, 0, 0 },
        { 1, 0, 0, 1, 0, 0, { 1, 255, 255, 255 }, 0, 0, 1, 1, 0 },
        { 0, 1, 0, 1, 0, 0, { 2, 255, 255, 255 }, 0, 0, 1, 0, 1 } };
    const uint16_t indices[3] = { 0, 1, 2 };
    Scene scene(Shared().device);
    for (int i = 0; i < objects; ++i) {
        ScenePack::GeomObject g;
        g.mutable_object()->set_name("Skinned" + std::to_string(i));
        auto* f = g.mutable_object()->add_matrixframe();
        f->set_time(0);
        const float t[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i), 0, 0, 1 };
        SetMatrix(f->mutable_matrix(), t);
        auto* frame = g.add_meshframe();
        frame->set_time(0);
        ScenePack::Mesh* m = frame->add_mesh();
        m->set_vertexformat(0x111C);
        m->set_numvertices(3);
        m->set_vertices(std::string(reinterpret_cast<const char*>(triangle), sizeof triangle));
        m->set_numindices(3);
        m->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
        for (int b = 0; b < 256; ++b) {
            auto* bone = m->add_bone();
            // Takes the next 256 names and wraps around: with 4,096 objects, mesh 17 starts at 17
            // * 256 = 4,352, which is Skinned256. Each object is thus named by 256 meshes, and
            // many names refer to objects added later in the loop.
            bone->set_name("Skinned" + std::to_string((i * 256 + b) % objects));
            bone->set_index(b);
        }
        scene.AddObject(new GeomObject(g, &scene));
    }
    for (auto _ : state)
        scene.BuildOctree();
    state.counters["bones"] = double(objects) * 256;
}
// One iteration, so that the first build of a fresh scene is timed and not averaged with rebuilds.
BENCHMARK(BM_OctreeBuildOverManyBones)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond)->Iterations(1);

// Building the tree of a scene whose boxes (arg) all hang below one object
// without meshes, which moves: each box leaves the static set as the tree is
// built.
void BM_OctreeBuildBelowAMovingHolder(benchmark::State& state)
{
    Shared();
    const int objects = int(state.range(0));
    // With 1 the holder has a box of its own and is moved after the build; with 0 it has no mesh
    // and is left alone.
    const bool movesLater = state.range(1) != 0;
    Scene scene(Shared().device);
    ScenePack::GeomObject holderMessage;
    holderMessage.mutable_object()->set_name("Holder");
    if (movesLater)
        BoxMesh(holderMessage.add_meshframe()->add_mesh());
    auto* holder = new GeomObject(holderMessage, &scene);
    scene.AddObject(holder);
    for (int i = 0; i < objects; ++i) {
        ScenePack::GeomObject g;
        g.mutable_object()->set_name("Box" + std::to_string(i));
        auto* f = g.mutable_object()->add_matrixframe();
        f->set_time(0);
        // Rows of 256 boxes: box 300 is in column 44 of row 1, at (880, 20, 0).
        const float t[16]
            = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i % 256) * kSpacing, float(i / 256) * kSpacing, 0, 1 };
        SetMatrix(f->mutable_matrix(), t);
        auto* frame = g.add_meshframe();
        frame->set_time(0);
        BoxMesh(frame->add_mesh());
        auto* box = new GeomObject(g, &scene);
        holder->AddChild(box);
        scene.AddObject(box);
    }
    for (auto _ : state) {
        scene.BuildOctree();
        if (movesLater) {
            D3DXMATRIX moved;
            D3DXMatrixTranslation(&moved, 1, 0, 0);
            // The move is inside the timed loop on purpose: it comes when the tree already exists,
            // so its cost with all the boxes hanging below is part of the figure.
            holder->SetLocalMatrix(moved);
        }
    }
    state.counters["static"] = double(scene.GetOctree()->GetStaticObjects().size());
}
BENCHMARK(BM_OctreeBuildBelowAMovingHolder)
    ->ArgsProduct({ { 4096, 16384, 65535 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
