// What the fog and cloud tests share: the source tree (for the shipped
// tuning file and particle shader), a recording device with its own state
// manager, and a storage that serves chosen files by name.
#pragma once

#include <d3d9/recording_device.h>

#include <Engine/BufferManager.h>
#include <Engine/Camera.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Storage.h>
#include <Engine/TuningControl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fog_cloud_test {

inline std::filesystem::path SourceRoot()
{
    // player/tests/unit/<this file>; a relative __FILE__ is relative to the
    // build folder, the parent of the baked content.
    const std::filesystem::path file
        = std::filesystem::path(AEROLUME_CONTENT_DIR).parent_path() / std::filesystem::path(__FILE__);
    return file.parent_path().parent_path().parent_path().parent_path();
}

inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The shipped tuning file, as the program loads it.
inline void LoadShippedTuning(TuningControl& tuning)
{
    const std::string text = ReadText(SourceRoot() / "content/source/ControlFile.txt");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(tuning.LoadFromText(text, TuningControl::KeepDisabled));
}

// Files by name, mounted at the front of the main storage while it lives.
class NamedFiles : public Storage::IStorage {
public:
    class File : public Storage::IStorageFile {
    public:
        explicit File(const std::string& data)
            : bytes(data)
        {
        }
        int GetSize() override { return int(bytes.size()); }
        bool Read(void* buffer, int count) override
        {
            if (count < 0 || size_t(position) + size_t(count) > bytes.size())
                return false;
            std::memcpy(buffer, bytes.data() + position, size_t(count));
            position += count;
            return true;
        }
        int Tell() override { return position; }
        void Seek(int p) override { position = p; }
        const void* GetData(int size) override
        {
            return size_t(position) + size_t(size) <= bytes.size() ? bytes.data() + position : nullptr;
        }
        void ReleaseData() override { }

    private:
        std::string bytes;
        int position = 0;
    };

    NamedFiles() { GetMainStorage()->AddStorage(this, true); }
    ~NamedFiles() override { GetMainStorage()->RemoveStorage(this); }

    Storage::IStorageFile* Open(const char* name) override
    {
        auto it = files.find(name);
        return it == files.end() ? nullptr : new File(it->second);
    }
    void Close(Storage::IStorageFile* file) override { delete file; }
    bool Enumerate(const char*, std::vector<std::string>*) override { return false; }

    std::map<std::string, std::string> files;
};

// A recording device behind a fresh device state manager.
class RecordingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        D3DPRESENT_PARAMETERS pp {};
        pp.Windowed = TRUE;
        pp.BackBufferWidth = 320;
        pp.BackBufferHeight = 200;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        platform::d3d9::RecordingOptions options;
        options.vertexShaderVersion = D3DVS_VERSION(3, 0);
        options.pixelShaderVersion = D3DPS_VERSION(3, 0);
        device = platform::d3d9::CreateRecordingDevice(pp, &log, options);
        ASSERT_NE(device, nullptr);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
        states = CDeviceStateManager::GetInstance();
    }
    void TearDown() override
    {
        if (device) {
            device->SetStreamSource(0, nullptr, 0, 0);
            device->SetIndices(nullptr);
            device->SetTexture(0, nullptr);
            device->SetVertexShader(nullptr);
            device->SetVertexDeclaration(nullptr);
        }
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
    }
    DWORD DeviceRenderState(D3DRENDERSTATETYPE state)
    {
        DWORD value = 0;
        EXPECT_EQ(device->GetRenderState(state, &value), D3D_OK);
        return value;
    }

    IDirect3DDevice9* device = nullptr;
    platform::d3d9::CallLog* log = nullptr;
    CDeviceStateManager* states = nullptr;
};

// A free camera at a point, looking at another (its world matrix set as a
// scene root would set it).
inline void PlaceCamera(Camera& camera, const D3DXVECTOR3& eye, const D3DXVECTOR3& target)
{
    camera.SetPosition(eye);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(identity);
    camera.SetTargetPoint(target);
}

inline DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace fog_cloud_test
