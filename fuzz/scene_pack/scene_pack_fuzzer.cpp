// Feeds arbitrary bytes to the scene loader as a scene pack served from
// memory (the pack's limits, a recording device behind the state manager),
// then draws the scene once: nothing may crash or read outside its data.
#include <cstdint>
#include <string>

#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>
#include <Engine/Scene.h>
#include <Engine/Storage.h>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_Log.SetLineLimit(0);
    static IDirect3DDevice9* device = [] {
        D3DPRESENT_PARAMETERS pp {};
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 48;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        platform::d3d9::CallLog* log = nullptr;
        IDirect3DDevice9* d = platform::d3d9::CreateRecordingDevice(pp, &log);
        log->SetEnabled(false);
        return d;
    }();
    CDeviceStateManager::SetInstance(new CDeviceStateManager());
    CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
    OneFileStorage storage;
    storage.bytes.assign(reinterpret_cast<const char*>(data), size);
    GetMainStorage()->AddStorage(&storage, true);
    {
        Scene scene(device);
        scene.Load("fuzz.SSS", nullptr);
        scene.Render();
    }
    GetMainStorage()->RemoveStorage(&storage);
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CDeviceStateManager::SetInstance(nullptr);
    return 0;
}
