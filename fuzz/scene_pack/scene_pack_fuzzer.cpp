// Feeds arbitrary bytes to the scene loader as a scene pack served from
// memory (the pack's limits, a recording device behind the state manager),
// then works the scene the way the show does: bounding trees and tangent
// space of every mesh, a clone of every top-level object, visibility set down
// the hierarchy, skinning of every object whose meshes name bones, one frame
// drawn, then the pack's animations played at later times and drawn again. Nothing may crash or read outside its
// data. The device, the state manager and the storage mount are set up once
// per process, so that inputs cost only their own work.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/EffectManager.h>
#include <Engine/GeomObject.h>
#include <Engine/Log.h>
#include <Engine/Mesh.h>
#include <Engine/RenderQueue.h>
#include <Engine/Scene.h>
#include <Engine/SkeletalAnimation.h>
#include <Engine/Storage.h>
#include <Engine/TexMap.h>

#include <d3d9/recording_device.h>

namespace {

class OneFileStorage final : public Storage::IStorage {
public:
    std::string bytes;
    Storage::IStorageFile* Open(const char* name) override
    {
        if (std::string(name) != "fuzz.SSS")
            return nullptr;
        return new Storage::CResourceFile(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>*) override { return true; }
};

struct Setup {
    Setup()
    {
        g_Log.SetLineLimit(0);
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 48;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::CallLog* log = nullptr;
        device = platform::d3d9::CreateRecordingDevice(pp, &log);
        log->SetEnabled(false);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        GetMainStorage()->AddStorage(&storage, true);
        Mesh::SetTangentCacheEnabled(false);
    }
    IDirect3DDevice9* device = nullptr;
    OneFileStorage storage;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    setup.storage.bytes.assign(reinterpret_cast<const char*>(data), size);
    {
        // The skinning outlives the scene's objects, which only point to it.
        std::vector<std::unique_ptr<SkeletalAnimationModifierSSE>> skinnings;
        Scene scene(setup.device);
        scene.Load("fuzz.SSS", nullptr);
        std::vector<GeomObject*> objects;
        for (const auto& [name, object] : scene.GetObjects())
            if (object->GetType() == OBJECT_TYPE_GEOMETRY)
                objects.push_back(static_cast<GeomObject*>(object));
        for (GeomObject* object : objects)
            for (size_t i = 0; i < object->GetMeshCount(); ++i) {
                Mesh* mesh = object->GetMesh(i);
                mesh->BuildBoundingTree();
                mesh->BuildTangents(false, false);
            }
        for (GeomObject* object : objects)
            if (object->GetParent() == scene.GetRoot())
                object->Clone("_copy", &scene, scene.GetRoot());
        scene.GetRoot()->SetVisible(false, true);
        scene.GetRoot()->SetVisible(true, true);
        for (GeomObject* object : objects)
            for (size_t i = 0; i < object->GetMeshCount(); ++i)
                if (object->GetMesh(i)->GetBoneCount() > 0) {
                    skinnings.push_back(std::make_unique<SkeletalAnimationModifierSSE>(&scene));
                    skinnings.back()->GetTimer().SetTime(0.02f); // skins at the first frame
                    object->AddModifier(skinnings.back().get());
                    break;
                }
        scene.Render();
        // Later frames: every object's key frames and mesh frames played from
        // the pack's own times, at its start, within, at its end and far
        // past it, as a long session meets them.
        const float positions[] = { 0.0f, 500.0f, 1e5f, 4e9f };
        for (float position : positions) {
            for (GeomObject* object : objects) {
                object->StartAnimation(position, uint32_t(object->GetAnimTimeStart()),
                    uint32_t(object->GetAnimTimeEnd()), 1.0f, -1, false, false);
                object->StartMeshAnimation(0, 0xFFFFFFFFu, uint32_t(position), 1.0f, 2, true);
            }
            scene.Render();
        }
    }
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    // What an input leaves behind in process-wide tables makes libFuzzer take
    // it for a leak and scan the whole heap, which costs many inputs' time:
    // the log's backlog of recent lines (kept while the line limit is 0) and
    // the render queue's numbering of vertex buffers, whose buffers are gone,
    // and the cubes of environment maps, kept by their pictures' names (a
    // later input naming the same pictures would take an earlier one's cube).
    g_Log.m_Backlog.clear();
    ResetVertexBufferOrdinals();
    Map::ClearCubeRegistry();
    return 0;
}
