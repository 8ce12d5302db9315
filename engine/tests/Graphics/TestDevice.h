// What the graphics unit tests share: the recording device for tests that
// need a working one, and a small device for those that inject failures: it
// records the calls the tests look at, keeps the states it is sent so they can
// be read back, and creates textures, surfaces and buffers that live in memory.
#pragma once

#include "../support/LogCapture.h"
#include <d3d9/recording_device.h>
#include <d3d9_fakes.h>

#include <Engine/BufferManager.h>
#include <Engine/DeviceStateManager.h>
#include <Engine/Log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// One recorded call. `name` is the device method's name, and `args` holds the integer arguments
// the recorder chose to keep, widened to 64 bits; pointers and some other parameters are left out.
// Floats go to `data`, since they would lose their fractions in `args`.
struct DeviceCall {
    std::string name;
    std::vector<uint64_t> args;
    std::vector<float> data; // matrices and planes
};

// A texture (or cube texture) whose levels halve down to 1 x 1.
template <typename Base> class MemoryTexture : public Base {
public:
    // Keeps only the description of the texture: size, level count, format and usage. The
    // constructor's parameters hide the members of the same name, so the loop works on the
    // arguments and the members are set through `this`.
    MemoryTexture(UINT width, UINT height, UINT levels, D3DFORMAT format, DWORD usage)
        : format(format)
        , usage(usage)
    {
        // Counts the levels of a full chain, halving both sides until each is 1: 64 x 32 gives 7
        // levels, ending in 2 x 1 and 1 x 1. As in Direct3D, a request for 0 levels means the full
        // chain, and a larger request than that is cut to it.
        UINT full = 1;
        for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2))
            ++full;
        levelCount = levels == 0 ? full : std::min(levels, full);
        this->width = width;
        this->height = height;
    }
    DWORD GetLevelCount() override { return levelCount; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override
    {
        // Levels run from 0 to levelCount - 1; a level past the end or a null `desc` is refused
        // and nothing is written.
        if (level >= levelCount || !desc)
            return D3DERR_INVALIDCALL;
        *desc = {};
        desc->Format = format;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Usage = usage;
        // The shorter side reaches 0 first when shifted, so both are held at 1: level 6 of 64 x 32
        // would otherwise be 1 x 0.
        desc->Width = std::max(1u, width >> level);
        desc->Height = std::max(1u, height >> level);
        return D3D_OK;
    }
    UINT width, height, levelCount;
    D3DFORMAT format;
    DWORD usage;
};

// Stands in for a depth surface and only remembers its size and format.
class MemorySurface : public d3d9_fakes::Surface {
public:
    MemorySurface(UINT width, UINT height, D3DFORMAT format)
        : width(width)
        , height(height)
        , format(format)
    {
    }
    // Fields not set here stay zero, usage and pool among them, so tests can't read those back
    // from a surface. `desc` must not be null.
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override
    {
        *desc = {};
        desc->Format = format;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Width = width;
        desc->Height = height;
        return D3D_OK;
    }
    UINT width, height;
    D3DFORMAT format;
};

// Shared body of the vertex and index buffers, which differ only in their base class and
// description type. The contents are a byte vector that starts zeroed, and tests can read it
// directly.
template <typename Base, typename Desc> class MemoryBuffer : public Base {
public:
    // The arguments of one successful Lock, kept so a test can check which range and flags the
    // engine asked for.
    struct LockCall {
        UINT offset, size;
        DWORD flags;
    };
    // Keeps the pointer, not the flag's value: a test can switch lock failures on after the buffer
    // exists. The flag's owner must therefore outlive the buffer.
    MemoryBuffer(UINT length, const bool* failLocks)
        : bytes(length)
        , failLocks(failLocks)
    {
    }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override
    {
        // A size of 0 means no explicit range, so only the offset is checked. In a buffer of 96
        // bytes, offset 64 with size 32 fits and size 33 is refused. A refused lock is not added
        // to lockCalls and leaves `*data` untouched.
        if ((failLocks && *failLocks) || offset > bytes.size() || (size && offset + size > bytes.size()))
            return D3DERR_INVALIDCALL;
        lockCalls.push_back({ offset, size, flags });
        *data = bytes.data() + offset;
        return D3D_OK;
    }
    // Nothing to do: Lock hands out the vector's own memory, so writes are already in place.
    HRESULT Unlock() override { return D3D_OK; }
    HRESULT GetDesc(Desc* desc) override
    {
        *desc = {};
        desc->Size = UINT(bytes.size());
        return D3D_OK;
    }
    std::vector<uint8_t> bytes;
    std::vector<LockCall> lockCalls;
    // May be null, in which case locks fail only for a bad range.
    const bool* failLocks;
};
using MemoryVertexBuffer = MemoryBuffer<d3d9_fakes::VertexBuffer, D3DVERTEXBUFFER_DESC>;
using MemoryIndexBuffer = MemoryBuffer<d3d9_fakes::IndexBuffer, D3DINDEXBUFFER_DESC>;

// The setters follow one pattern: record the call, keep the value if tests read it back, then
// return a result. The creators record first as well, so a failed attempt still shows in `calls`.
// Tests steer the outcome through the public fields below.
class TestDevice : public d3d9_fakes::Device {
public:
    TestDevice()
    {
        // Tests keep the device on the stack.
        deleteOnFinalRelease = false;
        // States start at zero, not at Direct3D's defaults, so a value other than zero found here
        // was set through the device.
        std::fill(std::begin(renderStates), std::end(renderStates), 0u);
        std::fill(std::begin(stageStates), std::end(stageStates), 0u);
        std::fill(std::begin(samplerStates), std::end(samplerStates), 0u);
    }
    ~TestDevice() override
    {
        // Gives back the device's own reference; references handed out by GetVertexShader belong
        // to their callers.
        if (vertexShader)
            vertexShader->Release();
    }

    std::vector<DeviceCall> calls;
    // Switches off the call list only; states are still stored and results still returned.
    bool recording = true;
    // These results are returned as they stand: resetResult by Reset, lightResult by SetLight and
    // LightEnable, createResult by the creators when it is a failure code.
    HRESULT resetResult = D3D_OK;
    HRESULT lightResult = D3D_OK;
    HRESULT createResult = D3D_OK;
    // The buffers created here hold a pointer to this flag, so changing it affects existing ones
    // at once.
    bool failLocks = false;
    DWORD devCaps2 = D3DDEVCAPS2_STREAMOFFSET;
    IDirect3DVertexShader9* vertexShader = nullptr;
    DWORD renderStates[256];
    // Flat tables indexed by stage * 33 + type, and by sampler * 14 + type for the samplers: type
    // 1 of stage 1 is entry 34. Stages and samplers must stay below 8, and types below 33 and 14,
    // because the setters don't check the index.
    DWORD stageStates[8 * 33];
    DWORD samplerStates[8 * 14];

    size_t Count(const std::string& name) const
    {
        return size_t(std::count_if(calls.begin(), calls.end(), [&](const DeviceCall& c) { return c.name == name; }));
    }
    // Searches from the newest call back and returns null if there is none. The pointer leads into
    // `calls`, so it is good only until the next recorded call or a clear of the list.
    const DeviceCall* Last(const std::string& name) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }
    // Drops the previous shader's reference before replacing it. With false the pointer becomes
    // null, and GetVertexShader then reports that no shader is bound.
    void BindVertexShader(bool bound)
    {
        if (vertexShader)
            vertexShader->Release();
        vertexShader = bound ? new d3d9_fakes::VertexShader() : nullptr;
    }

    void Record(const char* name, std::vector<uint64_t> args, std::vector<float> data = {})
    {
        if (recording)
            calls.push_back({ name, std::move(args), std::move(data) });
    }

    HRESULT GetDeviceCaps(D3DCAPS9* caps) override
    {
        *caps = {};
        // Only the capabilities named here are filled in; the rest read as zero, meaning
        // unsupported. A test changes devCaps2 before the engine asks.
        caps->DevCaps2 = devCaps2;
        caps->MaxStreams = 16;
        caps->MaxSimultaneousTextures = 8;
        caps->MaxTextureWidth = caps->MaxTextureHeight = 4096;
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        // Recorded before the range check, so a state number of 256 or more still appears in
        // `calls` though it has no slot; GetRenderState reads such a state as 0.
        Record("SetRenderState", { state, value });
        if (DWORD(state) < 256)
            renderStates[state] = value;
        return D3D_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override
    {
        *value = DWORD(state) < 256 ? renderStates[state] : 0;
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
    {
        Record("SetTextureStageState", { stage, DWORD(type), value });
        stageStates[stage * 33 + type] = value;
        return D3D_OK;
    }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override
    {
        *value = stageStates[stage * 33 + type];
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override
    {
        Record("SetSamplerState", { sampler, DWORD(type), value });
        samplerStates[sampler * 14 + type] = value;
        return D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* m) override
    {
        // Copies the 16 floats row by row, starting at _11, so the caller's matrix may change
        // afterwards.
        Record("SetTransform", { DWORD(type) }, std::vector<float>(&m->_11, &m->_11 + 16));
        return D3D_OK;
    }
    HRESULT SetClipPlane(DWORD index, const float* plane) override
    {
        Record("SetClipPlane", { index }, std::vector<float>(plane, plane + 4));
        return D3D_OK;
    }
    HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override
    {
        *shader = vertexShader;
        // Follows the COM rule that a getter adds a reference, which the caller must release.
        if (vertexShader)
            vertexShader->AddRef();
        return D3D_OK;
    }
    HRESULT LightEnable(DWORD index, BOOL enable) override
    {
        Record("LightEnable", { index, DWORD(enable) });
        return lightResult;
    }
    HRESULT SetLight(DWORD index, const D3DLIGHT9*) override
    {
        // Keeps the index only; the light's contents are not recorded.
        Record("SetLight", { index });
        return lightResult;
    }
    HRESULT Reset(D3DPRESENT_PARAMETERS*) override
    {
        // The present parameters are ignored, and the stored states survive the reset.
        Record("Reset", {});
        return resetResult;
    }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
        IDirect3DTexture9** texture, HANDLE*) override
    {
        // The out pointer is cleared before the failure check, so a failed creation leaves null
        // and never an old pointer. The pool is only recorded; the texture doesn't remember it.
        Record("CreateTexture", { width, height, levels, usage, DWORD(format), DWORD(pool) });
        *texture = nullptr;
        if (FAILED(createResult))
            return createResult;
        *texture = new MemoryTexture<d3d9_fakes::Texture>(width, height, levels, format, usage);
        return D3D_OK;
    }
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
        IDirect3DCubeTexture9** texture, HANDLE*) override
    {
        // A cube face is square, so `edge` serves as both width and height of the texture.
        Record("CreateCubeTexture", { edge, levels, usage, DWORD(format), DWORD(pool) });
        *texture = nullptr;
        if (FAILED(createResult))
            return createResult;
        *texture = new MemoryTexture<d3d9_fakes::CubeTexture>(edge, edge, levels, format, usage);
        return D3D_OK;
    }
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
        IDirect3DSurface9** surface, HANDLE*) override
    {
        // Only size and format are recorded; the multisample and discard arguments are dropped.
        Record("CreateDepthStencilSurface", { width, height, DWORD(format) });
        *surface = nullptr;
        if (FAILED(createResult))
            return createResult;
        *surface = new MemorySurface(width, height, format);
        return D3D_OK;
    }
    HRESULT CreateVertexBuffer(
        UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer, HANDLE*) override
    {
        Record("CreateVertexBuffer", { length, usage, fvf, DWORD(pool) });
        *buffer = nullptr;
        if (FAILED(createResult))
            return createResult;
        *buffer = new MemoryVertexBuffer(length, &failLocks);
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(
        UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer, HANDLE*) override
    {
        Record("CreateIndexBuffer", { length, usage, DWORD(format), DWORD(pool) });
        *buffer = nullptr;
        if (FAILED(createResult))
            return createResult;
        *buffer = new MemoryIndexBuffer(length, &failLocks);
        return D3D_OK;
    }
};

// Each test gets a fresh state manager attached to a fresh test device.
class TestDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager must be installed before it can be fetched and attached to the device.
        // Device calls made while the defaults are applied are already in `device.calls` when the
        // test body starts, so a test counting calls has to allow for them.
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        manager = CDeviceStateManager::GetInstance();
        manager->ApplyDefaultStates(&device);
    }
    // Runs before the fixture's members are destroyed, so the manager is removed while the device
    // still exists.
    void TearDown() override { CDeviceStateManager::SetInstance(nullptr); }

    TestDevice device;
    CDeviceStateManager* manager = nullptr;
};

// What the log gained since the capture began.
using LogCapture = test_support::LogCapture;

// Direct3D 9 passes float states as DWORDs with the same bits: 1.0f becomes 0x3F800000. The memcpy
// avoids a pointer cast that would break C++ aliasing rules.
inline DWORD FloatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// A windowed recording device with an X8R8G8B8 back buffer of the given size
// and, unless `depth` is D3DFMT_UNKNOWN, a depth buffer of that format.
// `used` receives the present parameters.
inline IDirect3DDevice9* CreateWindowedRecordingDevice(
    UINT width, UINT height, D3DFORMAT depth, platform::d3d9::CallLog** log, D3DPRESENT_PARAMETERS* used = nullptr)
{
    D3DPRESENT_PARAMETERS pp { .BackBufferWidth = width,
        .BackBufferHeight = height,
        .BackBufferFormat = D3DFMT_X8R8G8B8,
        .BackBufferCount = 0,
        .MultiSampleType = D3DMULTISAMPLE_NONE,
        .MultiSampleQuality = 0,
        .SwapEffect = D3DSWAPEFFECT_DISCARD,
        .hDeviceWindow = nullptr,
        .Windowed = TRUE,
        .EnableAutoDepthStencil = depth != D3DFMT_UNKNOWN,
        .AutoDepthStencilFormat = depth,
        .Flags = 0,
        .FullScreen_RefreshRateInHz = 0,
        .PresentationInterval = 0 };
    // Copied before the device is created, so the caller gets the parameters as requested.
    if (used)
        *used = pp;
    return platform::d3d9::CreateRecordingDevice(pp, log);
}

// A case on a windowed recording device of kWidth x kHeight with a depth
// buffer of kDepth (none for D3DFMT_UNKNOWN), the engine's default states
// applied; the buffer managers and the state manager go with the device.
template <class Base = ::testing::Test, UINT kWidth = 320, UINT kHeight = 240, D3DFORMAT kDepth = D3DFMT_D24S8>
class RecordingDeviceTest : public Base {
protected:
    void SetUp() override
    {
        device = CreateWindowedRecordingDevice(kWidth, kHeight, kDepth, &log, &params);
        // A fatal failure here skips the test body, but TearDown still runs, hence its null check
        // on the device.
        ASSERT_NE(device, nullptr);
        CDeviceStateManager::SetInstance(new CDeviceStateManager());
        CDeviceStateManager::GetInstance()->ApplyDefaultStates(device);
    }
    void TearDown() override
    {
        // The buffer managers and the state manager go first, while the device they work with is
        // still alive; the fixture's device reference goes last.
        CVertexBufferManager::DestroyInstance();
        CIndexBufferManager::DestroyInstance();
        CDeviceStateManager::SetInstance(nullptr);
        if (device)
            device->Release();
    }
    // The parameters the device was made with, kept so that a test can reset it to the same mode.
    D3DPRESENT_PARAMETERS params {};
    IDirect3DDevice9* device = nullptr;
    // Set by the creation call; the fixture never frees it.
    platform::d3d9::CallLog* log = nullptr;
};
